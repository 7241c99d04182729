// Board commands: the placeholders "{board}" and "{root}" anywhere, a parameter placeholder only
// as a whole argv element; checking a declared command, rendering it into one quoted command
// line for the shell, its environment, and the form a confirmation shows.

export type BoardCommand = string[] | string;
export type ShellFlavour = "posix" | "powershell";

const BOARD = "board";
const ROOT = "root";
const PLACEHOLDER = /\{([A-Za-z_][A-Za-z0-9_-]*)\}/g;
const SAFE_POSIX = /^[A-Za-z0-9_@%+=:,./-]+$/;

function placeholdersIn(text: string): string[] {
  return [...text.matchAll(PLACEHOLDER)].map((m) => m[1]!);
}

const isPathPlaceholder = (name: string) => name === BOARD || name === ROOT;

// The problems of a command's placeholders, in order; `params` are the declared parameter ids
// (none for data sources).
export function commandPlaceholderErrors(command: BoardCommand, params: readonly string[] | null): string[] {
  const errors: string[] = [];
  const suffix = params === null ? " (data sources take no parameters)" : "";
  if (typeof command === "string") {
    for (const name of placeholdersIn(command)) {
      if (isPathPlaceholder(name)) continue;
      errors.push(`{${name}} cannot be used in a string command; write "run" as an argv array so each parameter is one argument${suffix}`);
    }
    return errors;
  }
  for (const element of command) {
    const whole = /^\{([A-Za-z_][A-Za-z0-9_-]*)\}$/.exec(element);
    if (whole && !isPathPlaceholder(whole[1]!)) {
      if (params === null || !params.includes(whole[1]!)) errors.push(`{${whole[1]}} is not a declared parameter${suffix}`);
      continue;
    }
    for (const name of placeholdersIn(element)) {
      if (isPathPlaceholder(name)) continue;
      errors.push(`parameter {${name}} must be a whole argument, not part of "${element}"${suffix}`);
    }
  }
  return errors;
}

// The parameter ids an argv command uses.
export function usedParameters(command: BoardCommand): Set<string> {
  const used = new Set<string>();
  if (typeof command === "string") return used;
  for (const element of command) {
    const whole = /^\{([A-Za-z_][A-Za-z0-9_-]*)\}$/.exec(element);
    if (whole && !isPathPlaceholder(whole[1]!)) used.add(whole[1]!);
  }
  return used;
}

export function quoteArg(value: string, flavour: ShellFlavour): string {
  if (flavour === "powershell") return `'${value.replace(/'/g, "''")}'`;
  if (value !== "" && SAFE_POSIX.test(value)) return value;
  return `'${value.replace(/'/g, "'\\''")}'`;
}

export interface RenderInput {
  boardDir: string;
  root: string;
  params: Readonly<Record<string, string | undefined>>;
  flavour: ShellFlavour;
}

function replacePaths(text: string, input: RenderInput, quote: boolean): string {
  return text.replace(PLACEHOLDER, (all, name: string) => {
    if (!isPathPlaceholder(name)) return all;
    const path = name === BOARD ? input.boardDir : input.root;
    return quote ? quoteArg(path, input.flavour) : path;
  });
}

// One command line: a string command with the two paths put in (quoted), or every argv element
// quoted, a parameter element by its value. Throws for a parameter without value and for a
// placeholder left over.
export function renderCommand(command: BoardCommand, input: RenderInput): string {
  let line: string;
  if (typeof command === "string") {
    line = replacePaths(command, input, true);
  } else {
    const parts = command.map((element) => {
      const whole = /^\{([A-Za-z_][A-Za-z0-9_-]*)\}$/.exec(element);
      if (whole && !isPathPlaceholder(whole[1]!)) {
        const value = input.params[whole[1]!];
        if (value === undefined) throw new Error(`parameter "${whole[1]}" has no value`);
        return quoteArg(value, input.flavour);
      }
      const left = placeholdersIn(element).find((n) => !isPathPlaceholder(n));
      if (left) throw new Error(`placeholder {${left}} must be a whole argument`);
      // The paths inside a longer argument are part of that one quoted argument.
      return quoteArg(replacePaths(element, input, false), input.flavour);
    });
    line = parts.join(" ");
  }
  return input.flavour === "powershell" ? `& ${line}` : line;
}

// VA_PARAM_<ID>: the id upper-cased, anything but A-Z and 0-9 as "_".
export function paramVariable(id: string): string {
  return "VA_PARAM_" + id.toUpperCase().replace(/[^A-Z0-9]/g, "_");
}

export function commandEnvironment(boardDir: string, root: string, params: Readonly<Record<string, string>>): Record<string, string> {
  const env: Record<string, string> = { VA_BOARD_DIR: boardDir, VA_BOARD_ROOT: root };
  for (const [id, value] of Object.entries(params)) env[paramVariable(id)] = value;
  return env;
}

// What a confirmation shows: argv joined with blanks, parameters by their quoted values,
// arguments with whitespace in double quotes.
export function displayCommand(command: BoardCommand, params: Readonly<Record<string, string | undefined>>, flavour: ShellFlavour = "posix"): string {
  if (typeof command === "string") return command;
  return command
    .map((element) => {
      const whole = /^\{([A-Za-z_][A-Za-z0-9_-]*)\}$/.exec(element);
      if (whole && !isPathPlaceholder(whole[1]!) && params[whole[1]!] !== undefined) return quoteArg(params[whole[1]!]!, flavour);
      return /\s/.test(element) ? `"${element}"` : element;
    })
    .join(" ");
}
