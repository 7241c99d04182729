// Billing expressions of relay panels: a small expression language that computes the cost of
// one request from its token counts, its time and its request data. Our own lexer, parser and
// tree evaluator: panel text is never handed to the script engine. Also derives price tiers
// and a time factor from an expression, so the picker can show what a model costs.

export class BillingExprError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BillingExprError";
  }
}

export const MAX_EXPR_CHARS = 20000;
const MAX_DEPTH = 200;
// Each threshold adds three lengths to describe, each several evaluations of the whole tree.
export const MAX_LEN_THRESHOLDS = 64;
const CACHE_SIZE = 128;
const MILLION = 1e6;

export const TOKEN_VARS = ["p", "c", "len", "cr", "cc", "cc1h", "cc12h", "img", "img_cr", "img_o", "ai", "ao"] as const;
export type TokenVar = (typeof TOKEN_VARS)[number];
const VARIABLES = new Set<string>([...TOKEN_VARS, "image_count"]);
const TIME_FUNCS = new Set(["hour", "minute", "weekday", "month", "day"]);
const REQUEST_FUNCS = new Set(["param", "header"]);
// Allowed argument counts: [min, max].
const FUNCS: Record<string, [number, number]> = {
  tier: [2, 2], fixed: [1, 1], param: [1, 1], header: [1, 1], has: [2, 2], u: [1, 1],
  max: [1, Infinity], min: [1, Infinity], abs: [1, 1], ceil: [1, 1], floor: [1, 1],
  hour: [0, 1], minute: [0, 1], weekday: [0, 1], month: [0, 1], day: [0, 1],
};
const SYMBOLS = ["**", "==", "!=", "<=", ">=", "&&", "||", "??", "+", "-", "*", "/", "%", "^", "<", ">", "!", "?", ":", ",", "(", ")"];
const WORD_OPS: Record<string, string> = { or: "||", and: "&&", not: "!" };
const RELATION_WORDS = new Set(["in", "contains", "startsWith", "endsWith"]);

// ---- lexer ----------------------------------------------------------------------------------

type Token =
  | { k: "num"; v: number; at: number }
  | { k: "str"; v: string; at: number }
  | { k: "name"; v: string; at: number }
  | { k: "sym"; v: string; at: number }
  | { k: "end"; at: number };

const isDigit = (c: string) => c >= "0" && c <= "9";
const isNameStart = (c: string) => /[A-Za-z_]/.test(c);
const isNamePart = (c: string) => /[A-Za-z0-9_]/.test(c);

function lex(src: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  while (i < src.length) {
    const c = src[i];
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    const at = i;
    if (isDigit(c) || (c === "." && isDigit(src[i + 1] ?? ""))) {
      let text = "";
      while (i < src.length && (isDigit(src[i]) || src[i] === "_")) text += src[i++];
      if (src[i] === "." && isDigit(src[i + 1] ?? "")) {
        text += src[i++];
        while (i < src.length && (isDigit(src[i]) || src[i] === "_")) text += src[i++];
      }
      if ((src[i] === "e" || src[i] === "E") && (isDigit(src[i + 1] ?? "") || (/[+-]/.test(src[i + 1] ?? "") && isDigit(src[i + 2] ?? "")))) {
        text += src[i++];
        if (/[+-]/.test(src[i])) text += src[i++];
        while (i < src.length && isDigit(src[i])) text += src[i++];
      }
      out.push({ k: "num", v: Number(text.replace(/_/g, "")), at });
      continue;
    }
    if (c === '"' || c === "'") {
      i++;
      let text = "";
      let closed = false;
      while (i < src.length) {
        const ch = src[i++];
        if (ch === c) {
          closed = true;
          break;
        }
        if (ch !== "\\") {
          text += ch;
          continue;
        }
        if (i >= src.length) break;
        const e = src[i++];
        if (e === "n") text += "\n";
        else if (e === "t") text += "\t";
        else if (e === "r") text += "\r";
        else if (e === "u" && /^[0-9a-fA-F]{4}$/.test(src.slice(i, i + 4))) {
          text += String.fromCharCode(parseInt(src.slice(i, i + 4), 16));
          i += 4;
        } else text += e;
      }
      if (!closed) throw new BillingExprError(`unterminated string at ${at}`);
      out.push({ k: "str", v: text, at });
      continue;
    }
    if (isNameStart(c)) {
      let text = "";
      while (i < src.length && isNamePart(src[i])) text += src[i++];
      out.push({ k: "name", v: text, at });
      continue;
    }
    const sym = SYMBOLS.find((s) => src.startsWith(s, i));
    if (!sym) throw new BillingExprError(`unexpected character "${c}" at ${at}`);
    out.push({ k: "sym", v: sym, at });
    i += sym.length;
  }
  out.push({ k: "end", at: src.length });
  return out;
}

// ---- parser ---------------------------------------------------------------------------------

type Node =
  | { k: "num"; v: number }
  | { k: "str"; v: string }
  | { k: "bool"; v: boolean }
  | { k: "nil" }
  | { k: "var"; name: string }
  | { k: "call"; name: string; args: Node[] }
  | { k: "un"; op: string; e: Node }
  | { k: "bin"; op: string; l: Node; r: Node }
  | { k: "cond"; c: Node; a: Node; b: Node; src: string };

export interface ParsedExpr {
  source: string;
  root: Node;
  vars: Set<string>;
  usesTime: boolean;
  usesRequest: boolean;
  usesFixed: boolean;
  // Sorted numbers compared with `len`.
  lenThresholds: number[];
}

const LEVELS: string[][] = [["??"], ["||"], ["&&"], ["==", "!="], ["<", "<=", ">", ">=", "in", "contains", "startsWith", "endsWith"], ["+", "-"], ["*", "/", "%"]];

class Parser {
  private pos = 0;
  private depth = 0;
  readonly vars = new Set<string>();
  readonly funcs = new Set<string>();
  readonly thresholds = new Set<number>();

  constructor(private toks: Token[], private src: string) {}

  private peek(): Token {
    return this.toks[this.pos];
  }

  // The operator the next token stands for (symbols, and the word forms).
  private opOf(t: Token): string | null {
    if (t.k === "sym") return t.v;
    if (t.k === "name") {
      if (WORD_OPS[t.v]) return WORD_OPS[t.v];
      if (RELATION_WORDS.has(t.v)) return t.v;
    }
    return null;
  }

  private expect(sym: string): void {
    const t = this.peek();
    if (t.k !== "sym" || t.v !== sym) throw new BillingExprError(`expected "${sym}" at ${t.at}`);
    this.pos++;
  }

  private enter(): void {
    if (++this.depth > MAX_DEPTH) throw new BillingExprError("expression too deep");
  }

  parseAll(): Node {
    const root = this.conditional();
    const t = this.peek();
    if (t.k !== "end") throw new BillingExprError(`unexpected token at ${t.at}`);
    return root;
  }

  private conditional(): Node {
    this.enter();
    const start = this.peek().at;
    const c = this.binary(0);
    const t = this.peek();
    let out = c;
    if (t.k === "sym" && t.v === "?") {
      const condEnd = t.at;
      this.pos++;
      const a = this.conditional();
      this.expect(":");
      const b = this.conditional();
      out = { k: "cond", c, a, b, src: this.src.slice(start, condEnd).trim() };
    }
    this.depth--;
    return out;
  }

  private binary(level: number): Node {
    if (level >= LEVELS.length) return this.power();
    this.enter();
    let left = this.binary(level + 1);
    for (;;) {
      const op = this.opOf(this.peek());
      if (!op || !LEVELS[level].includes(op)) break;
      this.pos++;
      const right = this.binary(level + 1);
      this.noteThreshold(op, left, right);
      left = { k: "bin", op, l: left, r: right };
    }
    this.depth--;
    return left;
  }

  private noteThreshold(op: string, l: Node, r: Node): void {
    if (!["<", "<=", ">", ">=", "==", "!="].includes(op)) return;
    if (l.k === "var" && l.name === "len" && r.k === "num") this.thresholds.add(r.v);
    if (r.k === "var" && r.name === "len" && l.k === "num") this.thresholds.add(l.v);
  }

  private power(): Node {
    this.enter();
    const base = this.unary();
    const op = this.opOf(this.peek());
    let out = base;
    if (op === "**" || op === "^") {
      this.pos++;
      out = { k: "bin", op: "**", l: base, r: this.power() };
    }
    this.depth--;
    return out;
  }

  private unary(): Node {
    const op = this.opOf(this.peek());
    if (op === "-" || op === "+" || op === "!") {
      this.enter();
      this.pos++;
      const e = this.unary();
      this.depth--;
      return { k: "un", op, e };
    }
    return this.primary();
  }

  private primary(): Node {
    const t = this.peek();
    if (t.k === "num") {
      this.pos++;
      return { k: "num", v: t.v };
    }
    if (t.k === "str") {
      this.pos++;
      return { k: "str", v: t.v };
    }
    if (t.k === "sym" && t.v === "(") {
      this.pos++;
      const e = this.conditional();
      this.expect(")");
      return e;
    }
    if (t.k === "name") {
      this.pos++;
      if (t.v === "true" || t.v === "false") return { k: "bool", v: t.v === "true" };
      if (t.v === "nil") return { k: "nil" };
      const next = this.peek();
      if (next.k === "sym" && next.v === "(") {
        this.pos++;
        const counts = FUNCS[t.v];
        if (!counts) throw new BillingExprError(`unknown function ${t.v}()`);
        const args: Node[] = [];
        if (!(this.peek().k === "sym" && (this.peek() as { v: string }).v === ")")) {
          for (;;) {
            args.push(this.conditional());
            const sep = this.peek();
            if (sep.k === "sym" && sep.v === ",") {
              this.pos++;
              continue;
            }
            break;
          }
        }
        this.expect(")");
        const [lo, hi] = counts;
        if (args.length < lo || args.length > hi) {
          const n = args.length < lo ? lo : hi;
          const word = lo === hi ? `${n} argument${n === 1 ? "" : "s"}` : args.length < lo ? `at least ${lo} argument${lo === 1 ? "" : "s"}` : `at most ${hi} argument${hi === 1 ? "" : "s"}`;
          throw new BillingExprError(`${t.v}() takes ${word}`);
        }
        this.funcs.add(t.v);
        return { k: "call", name: t.v, args };
      }
      if (!VARIABLES.has(t.v)) throw new BillingExprError(`unknown variable ${t.v}`);
      this.vars.add(t.v);
      return { k: "var", name: t.v };
    }
    throw new BillingExprError(`unexpected token at ${t.at}`);
  }
}

const cache = new Map<string, ParsedExpr>();

function stripVersion(text: string): string {
  const m = /^\s*v(\d+)\s*:/.exec(text);
  if (!m) return text;
  if (m[1] !== "1") throw new BillingExprError(`unsupported expression version v${m[1]}`);
  return text.slice(m[0].length);
}

export function parseBillingExpr(text: string): ParsedExpr {
  const hit = cache.get(text);
  if (hit) return hit;
  if (text.length > MAX_EXPR_CHARS) throw new BillingExprError(`expression longer than ${MAX_EXPR_CHARS} characters`);
  const body = stripVersion(text);
  const parser = new Parser(lex(body), body);
  const root = parser.parseAll();
  const parsed: ParsedExpr = {
    source: text,
    root,
    vars: parser.vars,
    usesTime: [...parser.funcs].some((f) => TIME_FUNCS.has(f)),
    usesRequest: [...parser.funcs].some((f) => REQUEST_FUNCS.has(f)),
    usesFixed: parser.funcs.has("fixed"),
    lenThresholds: [...parser.thresholds].sort((a, b) => a - b),
  };
  if (cache.size >= CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  cache.set(text, parsed);
  return parsed;
}

// ---- values ---------------------------------------------------------------------------------

type Value = number | string | boolean | null | Value[] | { [k: string]: Value };

function typeName(v: Value): string {
  if (v === null || v === undefined) return "nil";
  if (Array.isArray(v)) return "array";
  if (typeof v === "object") return "map";
  return typeof v;
}

function textOf(v: Value): string {
  if (v === null || v === undefined) return "<nil>";
  if (Array.isArray(v)) return `[${v.map(textOf).join(" ")}]`;
  if (typeof v === "object") {
    const keys = Object.keys(v).sort();
    return `map[${keys.map((k) => `${k}:${textOf(v[k])}`).join(" ")}]`;
  }
  return String(v);
}

function fromJson(v: unknown): Value {
  if (v === undefined) return null;
  return v as Value;
}

// ---- evaluation -----------------------------------------------------------------------------

export type TokenCounts = Partial<Record<TokenVar, number>>;

export interface EvalInput {
  tokens?: TokenCounts;
  now?: Date;
  imageCount?: number;
  usage?: Record<string, unknown>;
  request?: { body?: unknown; headers?: Record<string, string> };
}

export interface EvalRule {
  cond: string;
  multiplier: number;
  matched: boolean;
}

export interface EvalResult {
  // USD.
  cost: number;
  tier?: string;
  unit: "token" | "request";
  fixedPrice?: number;
  rules: EvalRule[];
}

interface Frame {
  vars: Record<string, number>;
  now: Date;
  usage?: Record<string, unknown>;
  body?: unknown;
  headers: Array<[string, string]>;
  tier?: string;
  fixed?: number;
  rules: EvalRule[];
  usesTimeOrRequest: (n: Node) => boolean;
}

function needNumber(op: string, v: Value): number {
  if (typeof v !== "number") throw new BillingExprError(`${op} expects a number, got ${typeName(v)}`);
  return v;
}
function needBool(op: string, v: Value): boolean {
  if (typeof v !== "boolean") throw new BillingExprError(`${op} expects a boolean, got ${typeName(v)}`);
  return v;
}
function needString(op: string, v: Value): string {
  if (typeof v !== "string") throw new BillingExprError(`${op} expects a string, got ${typeName(v)}`);
  return v;
}

function equal(a: Value, b: Value): boolean {
  if (a === null || b === null) return a === null && b === null;
  if (typeName(a) !== typeName(b)) return false;
  if (typeof a === "object") return JSON.stringify(a) === JSON.stringify(b);
  return a === b;
}

function compare(op: string, a: Value, b: Value): boolean {
  let x: number | string;
  let y: number | string;
  if (typeof a === "string" && typeof b === "string") {
    x = a;
    y = b;
  } else {
    x = needNumber(op, a);
    y = needNumber(op, b);
  }
  switch (op) {
    case "<": return x < y;
    case "<=": return x <= y;
    case ">": return x > y;
    default: return x >= y;
  }
}

function readParam(body: unknown, path: string): Value {
  if (body === undefined || body === null) return null;
  const parts: string[] = [];
  let cur = "";
  for (let i = 0; i < path.length; i++) {
    if (path[i] === "\\" && i + 1 < path.length) cur += path[++i];
    else if (path[i] === ".") {
      parts.push(cur);
      cur = "";
    } else cur += path[i];
  }
  parts.push(cur);
  let v: unknown = body;
  for (const part of parts) {
    if (Array.isArray(v)) {
      if (part === "#") v = v.length;
      else if (/^\d+$/.test(part)) v = v[Number(part)];
      else return null;
    } else if (v && typeof v === "object" && Object.prototype.hasOwnProperty.call(v, part)) {
      v = (v as Record<string, unknown>)[part];
    } else return null;
    if (v === undefined) return null;
  }
  return fromJson(v);
}

function zoned(now: Date, tz: Value): Record<"hour" | "minute" | "weekday" | "month" | "day", number> {
  let zone = typeof tz === "string" && tz ? tz : "UTC";
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", hour: "numeric", minute: "numeric", weekday: "short", month: "numeric", day: "numeric" }).formatToParts(now);
  } catch {
    zone = "UTC";
    parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", hour: "numeric", minute: "numeric", weekday: "short", month: "numeric", day: "numeric" }).formatToParts(now);
  }
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? "0";
  const days = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
  return { hour: Number(get("hour")) % 24, minute: Number(get("minute")), weekday: days.indexOf(get("weekday")), month: Number(get("month")), day: Number(get("day")) };
}

function callFn(f: Frame, name: string, args: Node[]): Value {
  const vals = () => args.map((a) => evalNode(f, a));
  switch (name) {
    case "tier": {
      const [label, value] = vals();
      f.tier = typeof label === "string" ? label : textOf(label);
      return needNumber("tier()", value);
    }
    case "fixed": {
      const price = needNumber("fixed()", evalNode(f, args[0]));
      if (price < 0) throw new BillingExprError("fixed() expects a non-negative price");
      f.fixed = price;
      return price * MILLION;
    }
    case "param":
      return readParam(f.body, needString("param()", evalNode(f, args[0])));
    case "header": {
      const want = needString("header()", evalNode(f, args[0])).toLowerCase();
      return f.headers.find(([k]) => k.toLowerCase() === want)?.[1].trim() ?? "";
    }
    case "has": {
      const [a, b] = vals();
      if (a === null || b === null) return false;
      const needle = textOf(b);
      return needle !== "" && textOf(a).includes(needle);
    }
    case "u": {
      const key = needString("u()", evalNode(f, args[0]));
      const v = f.usage && Object.prototype.hasOwnProperty.call(f.usage, key) ? f.usage[key] : undefined;
      return v === undefined ? null : fromJson(v);
    }
    case "max":
    case "min": {
      const nums = vals().map((v) => needNumber(`${name}()`, v));
      return name === "max" ? Math.max(...nums) : Math.min(...nums);
    }
    case "abs": return Math.abs(needNumber("abs()", evalNode(f, args[0])));
    case "ceil": return Math.ceil(needNumber("ceil()", evalNode(f, args[0])));
    case "floor": return Math.floor(needNumber("floor()", evalNode(f, args[0])));
    default: {
      const tz = args.length ? evalNode(f, args[0]) : null;
      return zoned(f.now, tz)[name as "hour"];
    }
  }
}

function evalNode(f: Frame, n: Node): Value {
  switch (n.k) {
    case "num": return n.v;
    case "str": return n.v;
    case "bool": return n.v;
    case "nil": return null;
    case "var": return f.vars[n.name] ?? 0;
    case "call": return callFn(f, n.name, n.args);
    case "un": {
      const v = evalNode(f, n.e);
      if (n.op === "!") return !needBool("!", v);
      const x = needNumber(n.op, v);
      return n.op === "-" ? -x : x;
    }
    case "cond": {
      const c = evalNode(f, n.c);
      if (typeof c !== "boolean") throw new BillingExprError(`condition expects a boolean, got ${typeName(c)}`);
      const out = evalNode(f, c ? n.a : n.b);
      // A time or request rule: one branch a multiplier, the other 1.
      if (n.a.k === "num" && n.b.k === "num" && f.usesTimeOrRequest(n.c)) {
        if (n.b.v === 1) f.rules.push({ cond: n.src, multiplier: n.a.v, matched: c });
        else if (n.a.v === 1) f.rules.push({ cond: n.src, multiplier: n.b.v, matched: !c });
      }
      return out;
    }
    case "bin": return evalBinary(f, n.op, n.l, n.r);
  }
}

function evalBinary(f: Frame, op: string, ln: Node, rn: Node): Value {
  if (op === "&&" || op === "||") {
    const l = needBool(op, evalNode(f, ln));
    if (op === "&&" ? !l : l) return l;
    return needBool(op, evalNode(f, rn));
  }
  if (op === "??") {
    const l = evalNode(f, ln);
    return l === null ? evalNode(f, rn) : l;
  }
  const l = evalNode(f, ln);
  const r = evalNode(f, rn);
  switch (op) {
    case "+":
      if (typeof l === "string" && typeof r === "string") return l + r;
      return needNumber(op, l) + needNumber(op, r);
    case "-": return needNumber(op, l) - needNumber(op, r);
    case "*": return needNumber(op, l) * needNumber(op, r);
    case "/": {
      const a = needNumber(op, l);
      const b = needNumber(op, r);
      if (b === 0) throw new BillingExprError("division by zero");
      return a / b;
    }
    case "%": {
      const a = needNumber(op, l);
      const b = needNumber(op, r);
      if (!Number.isInteger(a) || !Number.isInteger(b)) throw new BillingExprError("% expects integers");
      if (b === 0) throw new BillingExprError("modulo by zero");
      return a % b;
    }
    case "**": return needNumber(op, l) ** needNumber(op, r);
    case "==": return equal(l, r);
    case "!=": return !equal(l, r);
    case "<": case "<=": case ">": case ">=": return compare(op, l, r);
    case "in": {
      if (Array.isArray(r)) return r.some((x) => equal(x, l));
      if (r && typeof r === "object") return Object.prototype.hasOwnProperty.call(r, textOf(l));
      throw new BillingExprError(`in expects an array or map, got ${typeName(r)}`);
    }
    case "contains": return needString(op, l).includes(needString(op, r));
    case "startsWith": return needString(op, l).startsWith(needString(op, r));
    case "endsWith": return needString(op, l).endsWith(needString(op, r));
  }
  throw new BillingExprError(`unknown operator ${op}`);
}

function mentions(n: Node, names: Set<string>): boolean {
  switch (n.k) {
    case "call": return names.has(n.name) || n.args.some((a) => mentions(a, names));
    case "un": return mentions(n.e, names);
    case "bin": return mentions(n.l, names) || mentions(n.r, names);
    case "cond": return mentions(n.c, names) || mentions(n.a, names) || mentions(n.b, names);
    default: return false;
  }
}
const TIME_OR_REQUEST = new Set([...TIME_FUNCS, ...REQUEST_FUNCS]);

export function evaluateBillingExpr(expr: ParsedExpr | string, input: EvalInput = {}): EvalResult {
  const parsed = typeof expr === "string" ? parseBillingExpr(expr) : expr;
  const vars: Record<string, number> = { image_count: input.imageCount ?? 1 };
  for (const name of TOKEN_VARS) {
    const v = input.tokens?.[name] ?? 0;
    if (typeof v !== "number" || !Number.isFinite(v) || v < 0) throw new BillingExprError(`token ${name} must be a non-negative number`);
    vars[name] = v;
  }
  const frame: Frame = {
    vars,
    now: input.now ?? new Date(),
    usage: input.usage,
    body: input.request?.body,
    headers: Object.entries(input.request?.headers ?? {}),
    rules: [],
    usesTimeOrRequest: (n) => mentions(n, TIME_OR_REQUEST),
  };
  const result = evalNode(frame, parsed.root);
  if (typeof result !== "number") throw new BillingExprError(`expression result expects a number, got ${typeName(result)}`);
  if (!Number.isFinite(result)) throw new BillingExprError("expression result is not finite");
  if (result < 0) throw new BillingExprError("expression result is negative");
  const out: EvalResult = { cost: result / MILLION, unit: frame.fixed !== undefined ? "request" : "token", rules: frame.rules };
  if (frame.tier !== undefined) out.tier = frame.tier;
  if (frame.fixed !== undefined) out.fixedPrice = frame.fixed;
  return out;
}

// ---- describing an expression ---------------------------------------------------------------

export interface PriceTier {
  name?: string;
  min: number;
  max: number;
  input?: number;
  output?: number;
  cached?: number;
  cacheWrite?: number;
  cacheWrite1h?: number;
  cacheWrite12h?: number;
  image?: number;
  audioIn?: number;
  audioOut?: number;
  perCall?: number;
}

export interface ExprDescription {
  tiers: PriceTier[];
  timeFactor?: number;
  requestRules: boolean;
}

const PRICE_VARS: Array<[TokenVar, keyof PriceTier]> = [
  ["p", "input"], ["c", "output"], ["cr", "cached"], ["cc", "cacheWrite"], ["cc1h", "cacheWrite1h"],
  ["cc12h", "cacheWrite12h"], ["img", "image"], ["ai", "audioIn"], ["ao", "audioOut"],
];
export const REFERENCE_TIME = Date.UTC(2026, 0, 4, 4, 0, 0);
const WEEK_START = Date.UTC(2026, 0, 4, 0, 0, 0);
const HOUR_MS = 3_600_000;

export const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

export function describeBillingExpr(text: string): ExprDescription {
  const parsed = parseBillingExpr(text);
  let ref = new Date(REFERENCE_TIME);
  let timeFactor: number | undefined;
  if (parsed.usesTime) {
    let low = Infinity;
    let high = -Infinity;
    for (let h = 0; h < 168; h++) {
      const now = new Date(WEEK_START + h * HOUR_MS);
      const cost = evaluateBillingExpr(parsed, { tokens: { p: MILLION, c: MILLION }, now }).cost;
      if (cost < low) {
        low = cost;
        ref = now;
      }
      if (cost > high) high = cost;
    }
    if (low > 0 && high > low * 1.0001) timeFactor = round6(high / low);
  }
  if (parsed.lenThresholds.length > MAX_LEN_THRESHOLDS) throw new BillingExprError(`more than ${MAX_LEN_THRESHOLDS} prompt length thresholds`);
  const candidates = new Set<number>([0]);
  for (const n of parsed.lenThresholds) for (const v of [n - 1, n, n + 1]) if (v >= 0) candidates.add(v);
  const lengths = [...candidates].sort((a, b) => a - b);
  const rows = lengths.map((len) => {
    const base = evaluateBillingExpr(parsed, { tokens: { len }, now: ref });
    const row: PriceTier = { min: len, max: 0 };
    if (base.tier !== undefined) row.name = base.tier;
    if (base.unit === "request") {
      row.perCall = round6(base.fixedPrice ?? 0);
      return row;
    }
    for (const [v, field] of PRICE_VARS) {
      if (!parsed.vars.has(v)) continue;
      const one = evaluateBillingExpr(parsed, { tokens: { len, [v]: MILLION }, now: ref });
      (row as unknown as Record<string, number>)[field] = round6(one.cost - base.cost);
      if (row.name === undefined && one.tier !== undefined) row.name = one.tier;
    }
    return row;
  });
  const samePrices = (a: PriceTier, b: PriceTier) => {
    const strip = ({ min: _a, max: _b, name: _c, ...rest }: PriceTier) => JSON.stringify(rest);
    return strip(a) === strip(b);
  };
  const tiers: PriceTier[] = [];
  for (const row of rows) {
    const last = tiers[tiers.length - 1];
    if (last && samePrices(last, row)) {
      last.max = row.min;
      continue;
    }
    tiers.push({ ...row, max: row.min });
  }
  tiers[tiers.length - 1].max = 0;
  const out: ExprDescription = { tiers, requestRules: parsed.usesRequest };
  if (timeFactor !== undefined) out.timeFactor = timeFactor;
  return out;
}

// ---- panel price records --------------------------------------------------------------------

export type PriceRecord =
  | { billing: "token"; input: number; output: number; cached?: number; cacheWrite?: number; image?: number }
  | { billing: "call"; perCall: number }
  | { billing: "expr"; expr: string; scale: number; input?: number; output?: number; cached?: number; tiers?: PriceTier[]; timeFactor?: number; requestRules?: boolean };

export interface PanelPrice {
  model_name?: string;
  quota_type?: number;
  model_price?: number;
  model_ratio?: number;
  completion_ratio?: number;
  cache_ratio?: number;
  create_cache_ratio?: number;
  image_ratio?: number;
  billing_mode?: string;
  billing_expr?: string;
  supported_endpoint_types?: string[];
}

export type PriceNote = "upstream" | "expr-max-tier" | "sentinel";
export const DEFAULT_QUOTA_PER_UNIT = 500000;
const SENTINEL_RATIO = 37.5;

const positive = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

function scaleTier(t: PriceTier, r: number): PriceTier {
  const out: PriceTier = { ...t };
  for (const key of Object.keys(out) as Array<keyof PriceTier>) {
    if (key === "min" || key === "max" || key === "name") continue;
    (out as unknown as Record<string, number>)[key] = round6((out[key] as number) * r);
  }
  return out;
}

// The tier named in a `tier("name", …)` call whose prompt and completion prices are largest.
function maxTierPrices(text: string): { p: number; c?: number; cr?: number } | null {
  if (!/tier\s*\(\s*["']/.test(text)) return null;
  let best: { p: number; c?: number; cr?: number } | null = null;
  for (const m of text.matchAll(/tier\s*\(\s*(["'])[^"']*\1\s*,([^()]*(?:\([^()]*\)[^()]*)*)\)/g)) {
    const coef = (v: string) => {
      const hit = new RegExp(`\\b${v}\\s*\\*\\s*([0-9.]+)|([0-9.]+)\\s*\\*\\s*${v}\\b`).exec(m[2]);
      return hit ? Number(hit[1] ?? hit[2]) : undefined;
    };
    const p = coef("p");
    if (p === undefined) continue;
    const entry = { p, c: coef("c"), cr: coef("cr") };
    if (!best || p + (entry.c ?? 0) > best.p + (best.c ?? 0)) best = entry;
  }
  return best;
}

// Whether every number of a price (its tiers' too) is finite: one that overflowed, or came
// from a huge ratio, is no price at all.
function allFinite(value: unknown): boolean {
  if (typeof value === "number") return Number.isFinite(value);
  if (Array.isArray(value)) return value.every(allFinite);
  if (value && typeof value === "object") return Object.values(value).every(allFinite);
  return true;
}

export function convertPanelPrice(rec: PanelPrice, quotaPerUnit = DEFAULT_QUOTA_PER_UNIT, groupRatio = 1): { price?: PriceRecord; note?: PriceNote } {
  const converted = convertPanelPriceAsGiven(rec, quotaPerUnit, groupRatio);
  if (converted.price && !allFinite(converted.price)) return {};
  return converted;
}

function convertPanelPriceAsGiven(rec: PanelPrice, quotaPerUnit: number, groupRatio: number): { price?: PriceRecord; note?: PriceNote } {
  const r = positive(groupRatio) ? groupRatio : 1;
  const qpu = positive(quotaPerUnit) ? quotaPerUnit : DEFAULT_QUOTA_PER_UNIT;
  const expr = rec.billing_mode === "tiered_expr" && typeof rec.billing_expr === "string" ? rec.billing_expr : undefined;
  if (expr !== undefined) {
    try {
      const d = describeBillingExpr(expr);
      const tiers = d.tiers.map((t) => scaleTier(t, r));
      const first = tiers[0];
      const price: PriceRecord = { billing: "expr", expr, scale: r, requestRules: d.requestRules };
      if (first.input !== undefined) price.input = first.input;
      if (first.output !== undefined) price.output = first.output;
      if (first.cached !== undefined) price.cached = first.cached;
      if (tiers.length > 1 || first.perCall !== undefined || first.cacheWrite !== undefined) price.tiers = tiers;
      if (d.timeFactor !== undefined) price.timeFactor = d.timeFactor;
      return { price, note: "upstream" };
    } catch {
      /* tried below as a max tier */
    }
  }
  if (rec.quota_type === 1) return positive(rec.model_price) ? { price: { billing: "call", perCall: round6(rec.model_price * r) }, note: "upstream" } : {};
  if (expr !== undefined) {
    const best = maxTierPrices(expr);
    if (best) {
      const price: PriceRecord = { billing: "token", input: round6(best.p * r), output: round6((best.c ?? best.p) * r) };
      if (best.cr !== undefined) price.cached = round6(best.cr * r);
      return { price, note: "expr-max-tier" };
    }
  }
  if (rec.model_ratio === SENTINEL_RATIO) return { note: "sentinel" };
  if (positive(rec.model_ratio)) {
    const input = (rec.model_ratio * MILLION) / qpu * r;
    const price: PriceRecord = { billing: "token", input: round6(input), output: round6(input * (positive(rec.completion_ratio) ? rec.completion_ratio : 1)) };
    if (positive(rec.cache_ratio)) price.cached = round6(input * rec.cache_ratio);
    if (positive(rec.create_cache_ratio)) price.cacheWrite = round6(input * rec.create_cache_ratio);
    if (positive(rec.image_ratio) && rec.image_ratio !== 1) price.image = round6(input * rec.image_ratio);
    return { price, note: "upstream" };
  }
  return {};
}

// Default completion ratios by family, used when a panel configures none.
function defaultCompletionRatio(name: string): number {
  const n = name.toLowerCase();
  if (n.endsWith("-all")) return 2;
  if (/gpt-4o.*(audio|realtime|tts)/.test(n)) return 20;
  if (n.startsWith("gpt-4o")) return 4;
  if (/^(gpt-4\.1|gpt-5|o[134])/.test(n)) return n.startsWith("gpt-4.1") ? 4 : 8;
  if (n.startsWith("claude")) return 5;
  if (n.startsWith("gemini")) return /2\.5|3/.test(n) ? 8 : 4;
  if (n.startsWith("deepseek")) return 4;
  return 1;
}

type RatioMap = Record<string, number>;
export interface RatioConfig {
  model_ratio?: RatioMap;
  completion_ratio?: RatioMap;
  cache_ratio?: RatioMap;
  create_cache_ratio?: RatioMap;
  image_ratio?: RatioMap;
  model_price?: RatioMap;
  billing_mode?: Record<string, string>;
  billing_expr?: Record<string, string>;
}

export function panelRecordsFromRatios(cfg: RatioConfig): PanelPrice[] {
  const out: PanelPrice[] = [];
  const seen = new Set<string>();
  const map = <T>(m: Record<string, T> | undefined) => (m && typeof m === "object" ? m : {});
  for (const [name, mode] of Object.entries(map(cfg.billing_mode))) {
    const expr = map(cfg.billing_expr)[name];
    if (mode !== "tiered_expr" || typeof expr !== "string" || seen.has(name)) continue;
    seen.add(name);
    out.push({ model_name: name, billing_mode: mode, billing_expr: expr });
  }
  for (const [name, price] of Object.entries(map(cfg.model_price))) {
    if (seen.has(name) || !positive(price)) continue;
    seen.add(name);
    out.push({ model_name: name, quota_type: 1, model_price: price });
  }
  for (const [name, ratio] of Object.entries(map(cfg.model_ratio))) {
    if (seen.has(name)) continue;
    seen.add(name);
    const configured = map(cfg.completion_ratio)[name];
    const folded = name.replace(/-thinking(-\d+)?$/, "-thinking-*");
    const completion = positive(configured) ? configured : name.includes("/") ? undefined : defaultCompletionRatio(folded);
    const rec: PanelPrice = { model_name: name, quota_type: 0, model_ratio: ratio };
    if (completion !== undefined) rec.completion_ratio = completion;
    const cache = map(cfg.cache_ratio)[name];
    if (positive(cache)) rec.cache_ratio = cache;
    const create = map(cfg.create_cache_ratio)[name];
    if (positive(create)) rec.create_cache_ratio = create;
    const image = map(cfg.image_ratio)[name];
    if (positive(image)) rec.image_ratio = image;
    out.push(rec);
  }
  return out;
}

// The USD cost of one call's tokens at a price record (none when it cannot be priced).
export function costOfCall(price: PriceRecord, tokens: TokenCounts, now?: Date, request?: EvalInput["request"]): { usd: number; tier?: string } | undefined {
  if (price.billing === "call") return Number.isFinite(price.perCall) ? { usd: price.perCall } : undefined;
  if (price.billing === "token") {
    const usd = ((tokens.p ?? 0) * price.input + (tokens.c ?? 0) * price.output + (tokens.cr ?? 0) * (price.cached ?? price.input) + (tokens.cc ?? 0) * (price.cacheWrite ?? price.input)) / MILLION;
    return Number.isFinite(usd) ? { usd } : undefined;
  }
  try {
    const r = evaluateBillingExpr(price.expr, { tokens: { len: tokens.p, ...tokens }, now, request });
    const usd = r.cost * price.scale;
    return Number.isFinite(usd) ? { usd, tier: r.tier } : undefined;
  } catch {
    return undefined;
  }
}
