const TEXTS = {
  en: {
    on: "Connected to Vek Agent",
    off: "Not connected (Vek Agent is not running)",
    hintOn: "Vek Agent only works in the \"Vek Agent\" tab group; dragging a tab into it hands that tab over. Vek Agent asks you before it starts.",
    hintOff: "It connects automatically once Vek Agent is open.",
    disconnect: "Disconnect",
    retry: "Reconnect",
  },
  zh: {
    on: "已连接 Vek Agent",
    off: "未连接（Vek Agent 没在运行）",
    hintOn: "Vek Agent 只在「Vek Agent」标签组里工作；把标签页拖进这个组，就等于交给它。每次开始前 Vek Agent 会先问你。",
    hintOff: "打开 Vek Agent 后会自动连上。",
    disconnect: "断开",
    retry: "重新连接",
  },
};
const t = navigator.language.toLowerCase().startsWith("zh") ? TEXTS.zh : TEXTS.en;
let connected = false;

function show(status) {
  connected = !!(status && status.connected);
  document.getElementById("status").className = connected ? "on" : "";
  document.getElementById("label").textContent = connected ? t.on : t.off;
  document.getElementById("hint").textContent = connected ? t.hintOn : t.hintOff;
  const button = document.getElementById("action");
  button.textContent = connected ? t.disconnect : t.retry;
  button.hidden = false;
}

function refresh() {
  chrome.runtime.sendMessage({ type: "status" }, (status) => show(chrome.runtime.lastError ? null : status));
}

document.getElementById("action").addEventListener("click", () => {
  chrome.runtime.sendMessage({ type: connected ? "disconnect" : "connect" }, () => setTimeout(refresh, 600));
});
refresh();
