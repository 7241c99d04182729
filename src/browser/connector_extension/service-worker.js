// Vek Agent Connector: dials the application's loopback listener, proves that both ends know
// the pairing secret, then relays DevTools commands for the tabs of the "Vek Agent" group.
const PORTS = [47831, 47832, 47833, 47834, 47835];
const GROUP_TITLE = "Vek Agent";
const PROTOCOL = "1.3";
const PING_MS = 20000;
const PAIRING_MS = 10000;
const ALARM = "vek-agent-reconnect";

let socket = null;
let passRunning = false;
let pingTimer = null;
const attached = new Set();

function hex(buffer) {
  return [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

function randomNonce() {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  return hex(bytes);
}

async function pairingSecret() {
  try {
    const res = await fetch(chrome.runtime.getURL("pairing.json"), { cache: "no-store" });
    const data = await res.json();
    if (typeof data.secret === "string" && data.secret.length >= 32) {
      await chrome.storage.local.set({ vaPairing: data.secret });
      return data.secret;
    }
  } catch (e) {}
  const stored = await chrome.storage.local.get("vaPairing");
  return typeof stored.vaPairing === "string" ? stored.vaPairing : null;
}

async function proof(secret, role, nonce) {
  const key = await crypto.subtle.importKey("raw", new TextEncoder().encode(secret),
    { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  return hex(await crypto.subtle.sign("HMAC", key, new TextEncoder().encode(`vek-connector/${role}/${nonce}`)));
}

// Resolves with the next message of the socket, or null on close or after the time limit.
function nextMessage(ws) {
  return new Promise((resolve) => {
    const done = (value) => {
      clearTimeout(timer);
      ws.removeEventListener("message", onMessage);
      ws.removeEventListener("close", onClose);
      resolve(value);
    };
    const onMessage = (ev) => {
      try { done(JSON.parse(ev.data)); } catch (e) { done(null); }
    };
    const onClose = () => done(null);
    const timer = setTimeout(() => done(null), PAIRING_MS);
    ws.addEventListener("message", onMessage);
    ws.addEventListener("close", onClose);
  });
}

function openSocket(port) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/connector`);
    ws.onopen = () => resolve(ws);
    ws.onclose = () => resolve(null);
    ws.onerror = () => {};
  });
}

// The application speaks first with a challenge; the extension answers it and sends its own.
// Only a listener that proves it knows the secret is served.
async function pair(ws, secret) {
  const challenge = await nextMessage(ws);
  if (!challenge || challenge.type !== "challenge" || typeof challenge.nonce !== "string") return false;
  const nonce = randomNonce();
  ws.send(JSON.stringify({
    type: "hello",
    version: chrome.runtime.getManifest().version,
    ua: navigator.userAgent,
    nonce,
    proof: await proof(secret, "extension", challenge.nonce),
  }));
  const welcome = await nextMessage(ws);
  return !!welcome && welcome.type === "welcome" && welcome.proof === (await proof(secret, "app", nonce));
}

async function connect() {
  if (passRunning || socket) return;
  passRunning = true;
  try {
    const secret = await pairingSecret();
    if (!secret) return;
    for (const port of PORTS) {
      const ws = await openSocket(port);
      if (!ws) continue;
      if (!(await pair(ws, secret))) {
        ws.close();
        continue;
      }
      adopt(ws);
      return;
    }
  } finally {
    passRunning = false;
  }
}

function adopt(ws) {
  socket = ws;
  ws.onmessage = (ev) => handleMessage(ev.data);
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    clearInterval(pingTimer);
    pingTimer = null;
    chrome.action.setBadgeText({ text: "" });
    detachAll();
  };
  chrome.action.setBadgeText({ text: "ON" });
  chrome.action.setBadgeBackgroundColor({ color: "#ff7f27" });
  clearInterval(pingTimer);
  pingTimer = setInterval(() => send({ type: "ping" }), PING_MS);
}

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

async function groupId() {
  const stored = await chrome.storage.session.get("vaGroup");
  if (typeof stored.vaGroup !== "number") return null;
  try {
    await chrome.tabGroups.get(stored.vaGroup);
    return stored.vaGroup;
  } catch (e) {
    return null;
  }
}

async function groupTabs() {
  const id = await groupId();
  return id === null ? [] : chrome.tabs.query({ groupId: id });
}

async function addToGroup(tabId) {
  const id = await groupId();
  if (id !== null) {
    await chrome.tabs.group({ groupId: id, tabIds: [tabId] });
    return;
  }
  const created = await chrome.tabs.group({ tabIds: [tabId] });
  await chrome.tabGroups.update(created, { title: GROUP_TITLE, color: "orange" });
  await chrome.storage.session.set({ vaGroup: created });
}

async function requireGroupTab(targetId) {
  const tabId = Number(targetId);
  const tabs = await groupTabs();
  if (!tabs.some((t) => t.id === tabId)) throw new Error("That tab is not in the Vek Agent tab group.");
  return tabId;
}

async function browserLevel(method, params) {
  switch (method) {
    case "Target.getTargets": {
      const tabs = await groupTabs();
      return {
        targetInfos: tabs.map((t) => ({
          targetId: String(t.id),
          type: "page",
          title: t.title || "",
          url: t.url || t.pendingUrl || "",
          attached: attached.has(t.id),
        })),
      };
    }
    case "Target.createTarget": {
      const tab = await chrome.tabs.create({ url: params.url || "about:blank", active: false });
      await addToGroup(tab.id);
      return { targetId: String(tab.id) };
    }
    case "Target.attachToTarget": {
      const tabId = await requireGroupTab(params.targetId);
      if (!attached.has(tabId)) {
        await chrome.debugger.attach({ tabId }, PROTOCOL);
        attached.add(tabId);
      }
      return { sessionId: `tab-${tabId}` };
    }
    case "Target.closeTarget": {
      const tabId = await requireGroupTab(params.targetId);
      await chrome.tabs.remove(tabId);
      return { success: true };
    }
    case "Browser.close":
      return {};
    default:
      throw new Error(`${method} is not available through the extension.`);
  }
}

async function tabLevel(sessionId, method, params) {
  const tabId = sessionId.startsWith("tab-") ? Number(sessionId.slice(4)) : NaN;
  if (!attached.has(tabId)) throw new Error("No debugger session on that tab.");
  if (method === "Page.bringToFront") {
    const tab = await chrome.tabs.update(tabId, { active: true });
    await chrome.windows.update(tab.windowId, { focused: true });
    return {};
  }
  return chrome.debugger.sendCommand({ tabId }, method, params);
}

async function handleMessage(data) {
  let message;
  try { message = JSON.parse(data); } catch (e) { return; }
  if (typeof message.id !== "number") return;
  const params = message.params || {};
  try {
    const result = message.sessionId
      ? await tabLevel(message.sessionId, message.method, params)
      : await browserLevel(message.method, params);
    send({ id: message.id, result: result || {} });
  } catch (e) {
    send({ id: message.id, error: { message: e && e.message ? e.message : String(e) } });
  }
}

async function detachAll() {
  for (const tabId of [...attached]) {
    try { await chrome.debugger.detach({ tabId }); } catch (e) {}
  }
  attached.clear();
}

chrome.debugger.onEvent.addListener((source, method, params) => {
  if (source.tabId === undefined || !attached.has(source.tabId)) return;
  send({ method, params, sessionId: `tab-${source.tabId}` });
});

chrome.debugger.onDetach.addListener((source) => {
  if (source.tabId === undefined || !attached.has(source.tabId)) return;
  attached.delete(source.tabId);
  send({
    method: "Target.detachedFromTarget",
    params: { sessionId: `tab-${source.tabId}`, targetId: String(source.tabId) },
  });
});

chrome.tabs.onRemoved.addListener((tabId) => attached.delete(tabId));

// A tab the user drags out of the group is taken back from the agent at once.
chrome.tabs.onUpdated.addListener(async (tabId, change) => {
  if (change.groupId === undefined || !attached.has(tabId)) return;
  if (change.groupId === (await groupId())) return;
  try { await chrome.debugger.detach({ tabId }); } catch (e) {}
});

chrome.runtime.onMessage.addListener((message, sender, reply) => {
  if (message && message.type === "status") {
    reply({ connected: !!socket && socket.readyState === WebSocket.OPEN, tabs: attached.size });
    return false;
  }
  if (message && message.type === "disconnect") {
    detachAll().then(() => {
      if (socket) socket.close();
      reply({ ok: true });
    });
    return true;
  }
  if (message && message.type === "connect") {
    connect();
    reply({ ok: true });
    return false;
  }
  return false;
});

chrome.alarms.create(ALARM, { periodInMinutes: 0.5 });
chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === ALARM) connect();
});
chrome.runtime.onStartup.addListener(connect);
chrome.runtime.onInstalled.addListener(connect);
connect();
