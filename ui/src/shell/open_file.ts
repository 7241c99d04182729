// Opening a file of the conversation's workspace in the side pane's file viewer, scrolled to a
// line: the one entry point for links, review rows and tool cards that name a file and a line.
import { isPanelFile, isPanelLine, type Search } from "../router/route_table";
import { showSidePane } from "./side_pane";
import { compactNow } from "./viewport";

// The address parameters of the Files tab for a file and an optional 1-based line.
export function fileTarget(file: string, line?: number | null): Search {
  const target: Search = { file };
  if (typeof line === "number" && Number.isInteger(line) && isPanelLine(String(line))) target.line = String(line);
  return target;
}

// `path` is absolute, or relative to the workspace's first directory; a line outside the
// file's lines shows the file at its end.
export function openFileAt(path: string, line?: number | null): boolean {
  if (!isPanelFile(path)) return false;
  return showSidePane("files", compactNow(), fileTarget(path, line));
}
