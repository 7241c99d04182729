// What the application adds to an answer's file links: a file menu around the link and opening
// with the system application on a modified click. Without a host (a bare screen, a test) a link
// only opens the file.
import { createContext, useContext, type ComponentType, type ReactElement, type ReactNode } from "react";

export interface FileLinkMenuProps {
  path: string;
  line?: number;
  // The link itself, which the menu opens from.
  children: ReactElement;
}

export interface FileLinkHost {
  Menu: ComponentType<FileLinkMenuProps>;
  openWithSystem(path: string): void;
}

const HostContext = createContext<FileLinkHost | null>(null);

export function FileLinkHostProvider({ host, children }: { host: FileLinkHost | null; children: ReactNode }) {
  return <HostContext.Provider value={host}>{children}</HostContext.Provider>;
}

export function useFileLinkHost(): FileLinkHost | null {
  return useContext(HostContext);
}

// "⌘" on macOS, "Ctrl" elsewhere.
export function systemOpenModifier(): string {
  return typeof navigator !== "undefined" && /Mac/i.test(navigator.platform) ? "⌘" : "Ctrl";
}
