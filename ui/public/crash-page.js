// The page a web view shows once it has crashed too often to be reloaded again: it says so
// and reloads the interface only when the user asks. The window has no frame of its own, so the
// page carries the window's controls (drag, minimize, maximize, close) through the native bridge.
(function () {
  "use strict";
  console.info("[crash-page] shown");
  if (/^zh/i.test(navigator.language || "")) {
    document.documentElement.lang = "zh-CN";
    document.getElementById("vek-crash-heading").textContent = "界面反复崩溃";
    document.getElementById("vek-crash-body").textContent =
      "界面在一分钟内多次停止运行，所以没有再自动重新加载。准备好后点「重新加载」；如果还会崩溃，请新建一个对话，并给我们发送反馈。";
    document.getElementById("vek-crash-reload").textContent = "重新加载";
  }
  document.getElementById("vek-crash-reload").addEventListener("click", function () {
    location.replace("/index.html");
  });

  var access = window.__VEK_IPC__;
  var key = access && (typeof access.take === "function" ? access.take() : access.key);
  function windowCommand(name) {
    if (!key) return;
    fetch("ipc://localhost/" + encodeURIComponent("plugin:window|" + name), {
      method: "POST",
      body: JSON.stringify({ label: "main" }),
      headers: { "Content-Type": "application/json", "x-vek-invoke-key": key },
    }).catch(function () {});
  }
  var bar = document.getElementById("vek-crash-titlebar");
  if (key) console.info("[crash-page] window controls ready");
  bar.addEventListener("mousedown", function (event) {
    if (event.button === 0 && event.target === bar) windowCommand("start_dragging");
  });
  bar.addEventListener("dblclick", function (event) {
    if (event.target === bar) windowCommand("toggle_maximize");
  });
  Array.prototype.forEach.call(bar.querySelectorAll("[data-window]"), function (button) {
    button.addEventListener("click", function () {
      windowCommand(button.getAttribute("data-window"));
    });
  });
  if (document.documentElement.lang === "zh-CN") {
    var titles = { minimize: "最小化", toggle_maximize: "最大化", close: "关闭" };
    Array.prototype.forEach.call(bar.querySelectorAll("[data-window]"), function (button) {
      var text = titles[button.getAttribute("data-window")];
      button.setAttribute("aria-label", text);
      button.setAttribute("title", text);
    });
  }
})();
