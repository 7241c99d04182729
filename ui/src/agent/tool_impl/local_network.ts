// The local-network note of run_shell: when a command's output shows that a private address
// could not be reached, the native local-network probe says whether the application's
// local-network permission is the cause; only a denied permission adds a note. A platform
// without that permission answers "unsupported", and nothing is added.
import { nativeCommand } from "../../platform/native";

const UNREACHABLE = /no route to host|ehostunreach|host is unreachable|network is unreachable|enetunreach/i;
const IPV4 = /\b(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\b/g;
// Only so much output is searched: the messages sit near the lines that name the address.
const MAX_SCAN_CHARS = 200_000;

function isPrivate(octets: number[]): boolean {
  const [a, b] = octets;
  if (octets.some((o) => o > 255)) return false;
  return a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
}

function privateAddressIn(text: string): string | null {
  for (const m of text.matchAll(IPV4)) {
    const octets = m.slice(1, 5).map(Number);
    if (isPrivate(octets)) return m[0];
  }
  return null;
}

// The private address an unreachable-host message names: on the message's own line first, else
// anywhere in output that carries such a message.
export function unreachablePrivateHost(output: string): string | null {
  const scanned = output.length > MAX_SCAN_CHARS ? output.slice(0, MAX_SCAN_CHARS / 2) + "\n" + output.slice(-MAX_SCAN_CHARS / 2) : output;
  if (!UNREACHABLE.test(scanned)) return null;
  for (const line of scanned.split("\n")) {
    if (!UNREACHABLE.test(line)) continue;
    const host = privateAddressIn(line);
    if (host) return host;
  }
  return privateAddressIn(scanned);
}

export interface LocalNetworkFacts {
  localNetwork: { host: string; state: string } | null;
  localNetworkNote: string | null;
}

export function deniedNote(host: string): string {
  return (
    `The command could not reach ${host} on the local network because this app's local-network permission is denied. ` +
    "This is not a fault of the command: ask the user to allow local network access for Vek Agent in the system settings, then run it again."
  );
}

// The facts for a finished command's output; a failed probe adds nothing.
export async function localNetworkFacts(output: string): Promise<LocalNetworkFacts> {
  const none = { localNetwork: null, localNetworkNote: null };
  const host = unreachablePrivateHost(output);
  if (!host) return none;
  let state = "unknown";
  try {
    const answer = (await nativeCommand("local_network_probe", { host, port: null })) as { state?: unknown } | null;
    if (typeof answer?.state === "string") state = answer.state;
  } catch {
    return none;
  }
  if (state !== "denied") return none;
  return { localNetwork: { host, state }, localNetworkNote: deniedNote(host) };
}
