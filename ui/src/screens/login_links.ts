// Leaving the card for the system: opening an address in the user's browser and copying it.
import { platform } from "../platform/adapter";

export async function openInBrowser(url: string): Promise<void> {
  const p = platform();
  if (p.kind === "native") await p.native("plugin:opener|open_url", { url });
  else window.open(url, "_blank", "noopener");
}

export async function copyText(text: string): Promise<void> {
  const p = platform();
  if (p.kind === "native") await p.native("plugin:clipboard-manager|write_text", { text });
  else await navigator.clipboard.writeText(text);
}
