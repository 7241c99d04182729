// Start-up watchdog: a classic script with no dependency on application code, so it works
// even when the module graph fails to load. It collects start-up errors and, when the
// interface has not booted in time, replaces the blank window with an error page.
(function () {
  "use strict";
  var w = window;
  if (w.__VEK_AGENT_BOOT_GUARD__) return;
  w.__VEK_AGENT_BOOT_GUARD__ = true;

  var MAX_ERRORS = 10;
  var MAX_ERROR_CHARS = 400;
  var ERROR_DELAY_MS = 10000;
  var TIMEOUT_MS = 30000;
  var FAILURE_KEY = "vek-agent.bootFailure";
  var devMode = location.port === "1420";
  var zh = /^zh/i.test(navigator.language || "");
  var texts = zh
    ? {
        heading: "Vek Agent 没能启动起来",
        body: "先点「重新加载」。如果还是这样，把下面的错误信息复制给我们；重新加载成功后，这次的错误也会出现在反馈里。",
        reload: "重新加载",
        copy: "复制错误信息",
        copied: "已复制",
        close: "关闭",
      }
    : {
        heading: "Vek Agent couldn't start",
        body: "Try Reload first. If it keeps happening, copy the error below and send it to us; after a successful reload it will also be attached to feedback.",
        reload: "Reload",
        copy: "Copy error",
        copied: "Copied",
        close: "Close",
      };
  var errors = [];
  var page = null;

  function booted() {
    return !!w.__VEK_AGENT_BOOTED__;
  }

  function add(text) {
    if (booted() || errors.length >= MAX_ERRORS) return;
    errors.push(String(text).slice(0, MAX_ERROR_CHARS));
  }

  w.addEventListener(
    "error",
    function (e) {
      var target = e && e.target;
      if (target && target !== w && (target.src || target.href)) {
        add("load failed: " + (target.src || target.href));
        return;
      }
      add((e.message || "error") + " (" + (e.filename || "") + ":" + (e.lineno || 0) + ")");
    },
    true
  );
  w.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    if (r && typeof r === "object" && "message" in r) add((r.name || "Error") + ": " + r.message);
    else add(String(r));
  });

  function report(lines) {
    return ["[Vek Agent boot failure] " + new Date().toISOString(), navigator.userAgent, ""].concat(lines).join("\n");
  }

  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    for (var k in attrs) node.setAttribute(k, attrs[k]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function show() {
    if (page || booted()) return;
    var lines = errors.length ? errors.slice() : ["startup timed out (no error caught)"];
    try {
      localStorage.setItem(FAILURE_KEY, JSON.stringify({ at: Date.now(), errors: lines }));
    } catch (_) {}
    page = el("div", {
      id: "vek-boot-failure",
      role: "alert",
      style:
        "position:fixed;inset:0;z-index:2147483647;display:flex;flex-direction:column;align-items:center;justify-content:center;" +
        "gap:12px;padding:32px;background:#fff;color:#111;font:14px/1.5 system-ui,sans-serif",
    });
    if (/Windows/.test(navigator.userAgent)) {
      var bar = el("div", {
        "data-tauri-drag-region": "",
        style: "position:absolute;top:0;left:0;right:0;height:36px;display:flex;justify-content:flex-end",
      });
      var close = el("button", { type: "button" }, texts.close);
      close.onclick = function () {
        if (w.__VEK_IPC__) {
          fetch("ipc://localhost/" + encodeURIComponent("plugin:window|close"), {
            method: "POST",
            body: JSON.stringify({ label: "main" }),
            headers: { "Content-Type": "application/json", "x-vek-invoke-key": w.__VEK_IPC__.key },
          }).catch(function () {});
        }
      };
      bar.appendChild(close);
      page.appendChild(bar);
    }
    page.appendChild(el("h1", { style: "margin:0;font-size:20px" }, texts.heading));
    page.appendChild(el("p", { style: "margin:0;max-width:560px;text-align:center" }, texts.body));
    page.appendChild(
      el(
        "pre",
        { id: "vek-boot-errors", style: "max-width:80vw;max-height:40vh;overflow:auto;padding:12px;background:#f4f4f5;white-space:pre-wrap" },
        lines.join("\n")
      )
    );
    var buttons = el("div", { style: "display:flex;gap:8px" });
    var reload = el("button", { type: "button", id: "vek-boot-reload" }, texts.reload);
    reload.onclick = function () {
      location.reload();
    };
    var copy = el("button", { type: "button", id: "vek-boot-copy" }, texts.copy);
    copy.onclick = function () {
      var done = function () {
        copy.textContent = texts.copied;
      };
      try {
        navigator.clipboard.writeText(report(lines)).then(done, function () {});
      } catch (_) {}
    };
    buttons.appendChild(reload);
    buttons.appendChild(copy);
    page.appendChild(buttons);
    document.body.appendChild(page);
    var watch = setInterval(function () {
      if (!booted()) return;
      clearInterval(watch);
      if (page && page.parentNode) page.parentNode.removeChild(page);
      try {
        localStorage.removeItem(FAILURE_KEY);
      } catch (_) {}
    }, 1000);
  }

  setTimeout(function () {
    if (errors.length) show();
  }, ERROR_DELAY_MS);
  if (!devMode) setTimeout(show, TIMEOUT_MS);
})();
