// Which workspace language servers the user approved, by the fingerprint of their exact
// configuration. A workspace's lsp.json comes with the workspace (a clone can bring it), so the
// native side starts such a server only when the call names its fingerprint; the list lives
// here, in the interface's storage, and is sent with every language-server call.
const KEY = "vek-agent.lsp.approvedServers";
const FINGERPRINT = /^[0-9a-f]{64}$/;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function approvedLspServers(): string[] {
  const raw = storage()?.getItem(KEY);
  if (!raw) return [];
  try {
    const list = JSON.parse(raw) as unknown;
    return Array.isArray(list) ? list.filter((f): f is string => typeof f === "string" && FINGERPRINT.test(f)) : [];
  } catch {
    return [];
  }
}

export function approveLspServer(fingerprint: string): void {
  if (!FINGERPRINT.test(fingerprint)) return;
  const list = approvedLspServers();
  if (!list.includes(fingerprint)) storage()?.setItem(KEY, JSON.stringify([...list, fingerprint]));
}

export function revokeLspServer(fingerprint: string): void {
  storage()?.setItem(KEY, JSON.stringify(approvedLspServers().filter((f) => f !== fingerprint)));
}
