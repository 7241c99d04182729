// The Markdown renderer of message bodies, loaded on first use: GitHub-flavoured Markdown,
// TeX formulas (KaTeX), highlighted code blocks, tables in a scrolling wrapper. Raw HTML in
// the text is shown as text, never rendered; links open in the user's browser; remote images
// wait for a click.
import "katex/dist/katex.min.css";
import "./message.css";
import type { Root as MdRoot, RootContent as MdContent } from "mdast";
import { FileText } from "lucide-react";
import { Children, isValidElement, useMemo, useRef, type MouseEvent, type ReactElement, type ReactNode } from "react";
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from "react-markdown";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { t } from "../i18n";
import { openExternalLink } from "../util/clipboard";
import { CodeBlock } from "./code_block";
import { FadeMarks, rehypeFade } from "./fade";
import { classifyLink, rewriteLinkTarget } from "./links";
import { prepareMath } from "./math_prep";
import type { MarkdownBodyProps } from "./markdown";
import { AnswerImage } from "./remote_image";
import { repairUnfinished } from "./repair";

export const DANGER_COLOR = "#dc2626";

// Rewrites link targets written by the model (host-like → https, file-like → file link).
function remarkLinkTargets() {
  const walk = (node: MdRoot | MdContent) => {
    if (node.type === "link") node.url = rewriteLinkTarget(node.url);
    if ("children" in node) for (const child of node.children) walk(child as MdContent);
  };
  return (tree: MdRoot) => walk(tree);
}

// Inline data images hold nothing to send anywhere; every other address goes through the
// library's own filter (which drops javascript: and the like).
const urlTransform: UrlTransform = (url, key, node) =>
  key === "src" && node.tagName === "img" && /^data:image\//i.test(url) ? url : defaultUrlTransform(url);

function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
}

function languageOf(className: unknown): string {
  const m = /(?:^|\s)language-([^\s]+)/.exec(typeof className === "string" ? className : "");
  return m ? m[1]! : "";
}

function AnswerLink({ href, children, onOpenFile, citation }: { href?: string; children?: ReactNode } & Pick<MarkdownBodyProps, "onOpenFile" | "citation">) {
  const chip = citation?.(href ?? "", children);
  if (chip) return <>{chip}</>;
  const target = classifyLink(href);
  if (target.kind === "external") {
    const open = (e: MouseEvent) => {
      e.preventDefault();
      void openExternalLink(target.url).catch(() => false);
    };
    return (
      <a href={target.url} className="md-link" title={t("message:body.openLink", { url: target.url })} rel="noreferrer noopener" onClick={open}>
        {children}
      </a>
    );
  }
  if (target.kind === "file" && onOpenFile) {
    return (
      <button type="button" className="md-file-link" title={t("message:body.openFile", { path: target.path })} onClick={() => onOpenFile(target.path, target.line)}>
        <FileText size={13} aria-hidden />
        {children}
      </button>
    );
  }
  return <span className="md-link-text">{children}</span>;
}

export default function MarkdownRenderer(props: MarkdownBodyProps) {
  const { text, caret, fade, complete, className, onOpenFile, citation } = props;
  const marks = useRef<FadeMarks>(new FadeMarks());
  const source = useMemo(() => prepareMath(complete ? text : repairUnfinished(text)), [text, complete]);
  const components = useMemo<Components>(
    () => ({
      a: ({ href, children }) => (
        <AnswerLink href={href} onOpenFile={onOpenFile} citation={citation}>
          {children}
        </AnswerLink>
      ),
      img: ({ src, alt }) => <AnswerImage src={typeof src === "string" ? src : undefined} alt={alt} />,
      pre: ({ children }) => {
        const code = Children.toArray(children).find((c): c is ReactElement<{ className?: string; children?: ReactNode }> => isValidElement(c));
        if (!code) return <pre>{children}</pre>;
        return <CodeBlock code={textOf(code.props.children).replace(/\n$/, "")} language={languageOf(code.props.className)} />;
      },
      table: ({ children }) => (
        <div className="md-table-wrap">
          <table>{children}</table>
        </div>
      ),
    }),
    [onOpenFile, citation],
  );
  const rehypePlugins = useMemo(() => {
    const katex = [rehypeKatex, { throwOnError: false, errorColor: DANGER_COLOR, strict: "ignore", trust: false }] as const;
    return fade ? [katex, rehypeFade(marks.current)] : [katex];
  }, [fade]);
  return (
    <div className={["md-body", className, caret ? "md-caret" : ""].filter(Boolean).join(" ")} data-complete={complete ? "" : undefined}>
      <Markdown
        remarkPlugins={[remarkGfm, [remarkMath, { singleDollarTextMath: true }], remarkLinkTargets]}
        rehypePlugins={rehypePlugins as never}
        components={components}
        skipHtml={false}
        urlTransform={urlTransform}
      >
        {source}
      </Markdown>
    </div>
  );
}
