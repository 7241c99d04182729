// Preview frame bootstrap: the first script of every preview page. It cuts every route from
// the page to native code, applies the interface's theme, keeps links out of the frame,
// reports errors and load progress to the host, and renders streamed HTML in stream frames.
// Every message to the host is a plain object tagged __va = 1 with a type.
(function () {
  "use strict";
  var w = window;
  var post = function (data) {
    data.__va = 1;
    try {
      w.parent.postMessage(data, "*");
    } catch (_) {}
  };

  // 1. Security first: the shell's bridge objects and the embedded-browser message channel.
  var BRIDGE = ["__VEK_IPC__", "__VEK_EVENTS__", "VekAgentSystemBars", "VekAgentInstaller",
    "VekAgentFileOpener", "VekAgentShare", "VekAgentAutofill"];
  for (var i = 0; i < BRIDGE.length; i++) {
    try {
      delete w[BRIDGE[i]];
    } catch (_) {}
    try {
      if (BRIDGE[i] in w) w[BRIDGE[i]] = undefined;
    } catch (_) {}
  }
  try {
    if (w.webkit && w.webkit.messageHandlers) {
      try {
        delete w.webkit;
      } catch (_) {}
      if (w.webkit) w.webkit = undefined;
    }
  } catch (_) {}
  var reachable = false;
  for (var j = 0; j < BRIDGE.length; j++) {
    try {
      if (w[BRIDGE[j]] !== undefined) reachable = true;
    } catch (_) {}
  }
  try {
    if (w.webkit && w.webkit.messageHandlers) reachable = true;
  } catch (_) {}
  post({ type: "bridge", ok: !reachable });

  // 2. Mode and theme.
  var script = document.currentScript;
  var mode = (script && script.getAttribute("data-mode")) || "doc";
  var theme = null;
  try {
    var t = new URLSearchParams(location.search).get("t");
    theme = t ? JSON.parse(t) : script && script.getAttribute("data-theme") ? JSON.parse(script.getAttribute("data-theme")) : null;
  } catch (_) {}
  var root = document.documentElement;
  if (theme && typeof theme === "object") {
    if (theme.dark === true || theme.mode === "dark") root.classList.add("dark");
    if (typeof theme.name === "string") root.setAttribute("data-va-theme", theme.name);
    var vars = theme.vars && typeof theme.vars === "object" ? theme.vars : {};
    for (var k in vars) if (/^--[\w-]+$/.test(k)) root.style.setProperty(k, String(vars[k]));
  }

  // 3. Links never navigate the frame; web and mail links go to the host.
  var outside = function (href) {
    return /^(https?:|mailto:)/i.test(href);
  };
  document.addEventListener(
    "click",
    function (e) {
      var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
      if (!a || e.defaultPrevented) return;
      var href = a.getAttribute("href") || "";
      if (href.charAt(0) === "#") return;
      e.preventDefault();
      if (outside(a.href)) post({ type: "open", url: a.href });
    },
    true
  );
  w.open = function (url) {
    try {
      var u = new URL(String(url), location.href).href;
      if (outside(u)) post({ type: "open", url: u });
    } catch (_) {}
    return null;
  };

  // 6. Errors, at most 50 a page.
  var errors = 0;
  var report = function (kind, message, line) {
    if (mode !== "doc" || errors >= 50) return;
    errors++;
    var data = { type: "error", kind: kind, message: String(message) };
    if (line) data.line = line;
    post(data);
  };
  w.addEventListener(
    "error",
    function (e) {
      var target = e.target;
      if (target && target !== w && target.tagName) {
        report("resource", "Failed to load " + target.tagName.toLowerCase() + " " + (target.src || target.href || ""));
        return;
      }
      report("js", e.message || "error", e.lineno);
    },
    true
  );
  w.addEventListener("unhandledrejection", function (e) {
    var r = e.reason;
    report("promise", r && (r.stack || r.message) ? r.stack || r.message : String(r));
  });
  document.addEventListener("securitypolicyviolation", function (e) {
    report("csp", "Blocked by the preview policy: " + (e.blockedURI || "inline") + " (" + e.violatedDirective + ")");
  });
  var consoleError = console.error;
  console.error = function () {
    var parts = [];
    for (var n = 0; n < arguments.length; n++) {
      var a = arguments[n];
      try {
        parts.push(typeof a === "object" && a !== null ? JSON.stringify(a) : String(a));
      } catch (_) {
        parts.push(String(a));
      }
    }
    report("console", parts.join(" "));
    return consoleError.apply(console, arguments);
  };

  // Stream mode: the host posts the partial page; scripts and inline handlers are dropped.
  var clean = function (node) {
    var scripts = node.querySelectorAll("script");
    for (var s = 0; s < scripts.length; s++) scripts[s].remove();
    var all = node.querySelectorAll("*");
    for (var m = 0; m < all.length; m++) {
      var attrs = all[m].attributes;
      for (var q = attrs.length - 1; q >= 0; q--) if (/^on/i.test(attrs[q].name)) all[m].removeAttribute(attrs[q].name);
    }
    return node;
  };
  w.addEventListener("message", function (e) {
    var d = e.data;
    if (mode !== "stream" || e.source !== w.parent || !d || d.__va !== 1 || d.type !== "stream") return;
    var atEnd = w.innerHeight + w.scrollY >= document.body.scrollHeight - 8 && w.scrollY > 0;
    var parsed = new DOMParser().parseFromString(String(d.html || ""), "text/html");
    if (typeof d.css === "string") {
      var style = document.head.querySelector("style[data-va-kit]");
      if (!style) {
        style = document.createElement("style");
        style.setAttribute("data-va-kit", "");
        document.head.insertBefore(style, document.head.firstChild);
      }
      style.textContent = d.css;
    }
    document.body.replaceChildren.apply(document.body, Array.prototype.slice.call(clean(parsed.body).childNodes));
    if (atEnd) w.scrollTo(0, document.body.scrollHeight);
  });

  // 7. Progress.
  document.addEventListener("DOMContentLoaded", function () {
    post({ type: "ready", mode: mode });
  });
  w.addEventListener("load", function () {
    post({ type: "loaded", mode: mode });
  });
})();
