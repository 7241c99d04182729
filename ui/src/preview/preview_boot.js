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
  var themeTexts = {};
  // Values become CSS text: anything that could close the declaration or the rule is dropped.
  var cssValue = function (v) {
    v = String(v);
    return /[;{}<>\\]/.test(v) ? "" : v;
  };
  var applyTheme = function (th) {
    if (!th || typeof th !== "object") return;
    var dark = th.dark === true;
    root.setAttribute("data-va-theme", dark ? "dark" : "light");
    var css = ":root{color-scheme:" + (dark ? "dark" : "light") + ";";
    var vars = th.vars && typeof th.vars === "object" ? th.vars : {};
    for (var k in vars) if (/^[a-z0-9-]+$/i.test(k) && cssValue(vars[k])) css += "--va-" + k + ":" + cssValue(vars[k]) + ";";
    themeTexts = th.text && typeof th.text === "object" ? th.text : {};
    for (var key in themeTexts) {
      var quoted = JSON.stringify(String(themeTexts[key])).replace(/</g, "\\3c ");
      if (/^[a-z0-9-]+$/i.test(key)) css += "--va-t-" + key + ":" + quoted + ";";
    }
    css += "}@layer va-base{html,body{background:var(--va-bg);color:var(--va-fg);font-family:var(--va-font);overflow-wrap:anywhere}" +
      "a{color:var(--va-accent)}img,svg,video,canvas{max-width:100%}th{text-align:start}th,td{padding:4px 12px 4px 0}" +
      "[data-va-island]:empty{min-height:48px;border-radius:var(--va-radius);background:var(--va-surface)}" +
      "va-file,va-code{display:block;margin:8px 0;border:1px solid var(--va-border);border-radius:var(--va-radius);font:13px var(--va-font)}" +
      "va-file{display:inline-flex;gap:8px;align-items:center;padding:4px 8px;cursor:pointer}va-file[missing],va-file[toolarge]{opacity:.6;cursor:default}" +
      "va-file{max-width:100%;box-sizing:border-box}.va-file-name{font-weight:600;white-space:nowrap}" +
      ".va-file-dir{color:var(--va-muted);min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}.va-file-more{border:0;background:none;color:inherit;cursor:pointer}" +
      "va-code pre{margin:0;padding:8px;overflow:auto;font:12px/1.5 var(--va-mono)}va-code pre span{display:block}" +
      "va-code pre span::before{content:attr(data-n);display:inline-block;width:3em;color:var(--va-muted)}}";
    var style = document.head && document.head.querySelector("style[data-va-theme-vars]");
    if (!style) {
      style = document.createElement("style");
      style.setAttribute("data-va-theme-vars", "");
      (document.head || root).insertBefore(style, (document.head || root).firstChild);
    }
    style.textContent = css;
  };
  applyTheme(theme);

  // 3. Links never navigate the frame; web and mail links go to the host. Local-file
  // references act first: they open the file in the interface.
  var outside = function (href) {
    return /^(https?:|mailto:)/i.test(href);
  };
  document.addEventListener(
    "click",
    function (e) {
      var el = e.target && e.target.closest ? e.target : null;
      if (!el) return;
      if (fileClick(el, e)) return;
      var a = el.closest("a[href]");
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

  // 4. Pointer-down, click and Escape reach the host, so its menus close.
  var relay = function (type) {
    return function (e) {
      if (type === "escape" && e.key !== "Escape") return;
      post({ type: type, button: e.button, pointerType: e.pointerType });
    };
  };
  w.addEventListener("pointerdown", relay("pointerdown"), true);
  w.addEventListener("click", relay("click"), true);
  w.addEventListener("keydown", relay("escape"), true);

  // 5. The scroll position, once scrolling stops.
  var scrollTimer = 0;
  w.addEventListener("scroll", function () {
    clearTimeout(scrollTimer);
    scrollTimer = setTimeout(function () {
      post({ type: "scroll", y: w.scrollY });
    }, 120);
  });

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

  // Local files: the page names workspace files with "va-file:" references and the va-file
  // and va-code elements; the host reads them (only those the page names) and answers with
  // their text or bytes, which become blob: URLs of this frame.
  var requests = {};
  var answers = {};
  var nextId = 0;
  var askFile = function (path, kind, lines) {
    var key = kind + "\n" + path + "\n" + (lines || "");
    if (!answers[key]) {
      answers[key] = new Promise(function (resolve) {
        var id = ++nextId;
        requests[id] = resolve;
        var data = { type: "file-request", id: id, path: path, kind: kind };
        if (lines) data.lines = lines;
        post(data);
      }).then(function (d) {
        if (d && d.ok && d.bytes) {
          try {
            d.url = URL.createObjectURL(new Blob([d.bytes], { type: d.mime || "application/octet-stream" }));
          } catch (_) {}
        }
        return d || { ok: false, reason: "missing" };
      });
    }
    return answers[key];
  };
  var parseRef = function (ref) {
    var m = /^\s*va-file:(.+)$/i.exec(ref || "");
    if (!m) return null;
    var path = m[1];
    var line = 0;
    var hash = /#L(\d+)(?:-L?\d+)?$/.exec(path);
    if (hash) {
      line = Number(hash[1]);
      path = path.slice(0, hash.index);
    } else {
      var colon = /(\.[A-Za-z0-9]+):(\d+)$/.exec(path);
      if (colon) {
        line = Number(colon[2]);
        path = path.slice(0, colon.index + colon[1].length);
      }
    }
    try {
      path = decodeURI(path);
    } catch (_) {}
    path = path.trim();
    return path ? { path: path, line: line } : null;
  };
  var splitPath = function (path) {
    var cut = path.replace(/\/+$/, "").lastIndexOf("/");
    return { name: cut < 0 ? path : path.slice(cut + 1), dir: cut <= 0 ? (cut === 0 ? "/" : "") : path.slice(0, cut) };
  };
  var themeText = function (key, fallback) {
    var v = themeTexts[key];
    return typeof v === "string" && v ? v : fallback;
  };
  var makeCard = function (card, path, line) {
    var parts = splitPath(path);
    var name = document.createElement("span");
    name.className = "va-file-name";
    name.textContent = parts.name + (line ? ":" + line : "");
    var dir = document.createElement("span");
    dir.className = "va-file-dir";
    dir.textContent = parts.dir;
    var more = document.createElement("button");
    more.type = "button";
    more.className = "va-file-more";
    more.textContent = "\u22ef";
    more.setAttribute("aria-label", themeText("file-more", "More"));
    card.replaceChildren(name, dir, more);
    card.setAttribute("tabindex", "0");
    card.setAttribute("role", "button");
  };
  var markFailed = function (el, reason) {
    el.setAttribute(reason === "toolarge" ? "toolarge" : "missing", "");
  };
  var fillCard = function (el) {
    var path = el.getAttribute("path") || "";
    var sig = path + "|" + (el.getAttribute("line") || "");
    if (!path || el.getAttribute("data-va-filled") === sig) return;
    el.setAttribute("data-va-filled", sig);
    el.removeAttribute("missing");
    el.removeAttribute("toolarge");
    makeCard(el, path, Number(el.getAttribute("line")) || 0);
    askFile(path, "stat").then(function (d) {
      if (!d.ok) markFailed(el, d.reason);
    });
  };
  var fillCode = function (el) {
    var path = el.getAttribute("path") || "";
    var lines = (el.getAttribute("lines") || "").trim();
    var sig = path + "|" + lines;
    if (!path || el.getAttribute("data-va-filled") === sig) return;
    el.setAttribute("data-va-filled", sig);
    el.removeAttribute("loaded");
    var card = document.createElement("va-file");
    card.setAttribute("path", path);
    var first = Number((/^\d+/.exec(lines) || [0])[0]) || 0;
    if (first) card.setAttribute("line", String(first));
    card.setAttribute("data-va-filled", path + "|" + (first || ""));
    makeCard(card, path, first);
    el.replaceChildren(card);
    askFile(path, "text", lines).then(function (d) {
      if (!d.ok) {
        markFailed(card, d.reason);
        markFailed(el, d.reason);
      } else {
        var pre = document.createElement("pre");
        var text = String(d.text || "").split("\n");
        for (var i = 0; i < text.length; i++) {
          var span = document.createElement("span");
          span.setAttribute("data-n", String((d.from || 1) + i));
          span.textContent = text[i];
          pre.appendChild(span);
        }
        el.appendChild(pre);
      }
      el.setAttribute("loaded", "");
    });
  };
  var fillMedia = function (el, attr, target) {
    var ref = el.getAttribute(attr);
    if (el.getAttribute("data-va-filled") === ref) return;
    el.setAttribute("data-va-filled", ref);
    var parsed = parseRef(ref);
    if (!parsed) return;
    askFile(parsed.path, "bytes").then(function (d) {
      if (d.ok && d.url) {
        el.setAttribute(target, d.url);
        return;
      }
      var card = document.createElement("va-file");
      card.setAttribute("path", parsed.path);
      card.setAttribute("block", "");
      card.setAttribute("data-va-filled", parsed.path + "|");
      makeCard(card, parsed.path, 0);
      markFailed(card, d.reason);
      if (el.parentNode) el.parentNode.replaceChild(card, el);
    });
  };
  var fillFiles = function () {
    if (mode !== "doc" && mode !== "stream") return;
    var list, n;
    list = document.querySelectorAll("va-file");
    for (n = 0; n < list.length; n++) fillCard(list[n]);
    list = document.querySelectorAll("va-code");
    for (n = 0; n < list.length; n++) fillCode(list[n]);
    list = document.querySelectorAll("[data-va-src]");
    for (n = 0; n < list.length; n++) fillMedia(list[n], "data-va-src", "src");
    list = document.querySelectorAll("[data-va-poster]");
    for (n = 0; n < list.length; n++) fillMedia(list[n], "data-va-poster", "poster");
  };
  var cardOf = function (el) {
    return el.closest ? el.closest("va-file") : null;
  };
  // A click on a file card, its menu button, a va-file: link or a filled image: handled here.
  var fileClick = function (el, e) {
    var card = cardOf(el);
    if (card) {
      e.preventDefault();
      var path = card.getAttribute("path") || "";
      var line = Number(card.getAttribute("line")) || 0;
      if (el.closest(".va-file-more")) {
        var r = el.closest(".va-file-more").getBoundingClientRect();
        post({ type: "file-menu", path: path, line: line, x: r.left, y: r.top, w: r.width, h: r.height });
      } else if (!card.hasAttribute("missing")) {
        post({ type: "file-open", path: path, line: line });
      }
      return true;
    }
    var a = el.closest("a[href]");
    var ref = a ? parseRef(a.getAttribute("href")) : null;
    if (!ref) {
      var img = el.closest("img[data-va-src]");
      ref = img ? parseRef(img.getAttribute("data-va-src")) : null;
    }
    if (!ref) return false;
    e.preventDefault();
    post({ type: "file-open", path: ref.path, line: ref.line });
    return true;
  };
  document.addEventListener(
    "keydown",
    function (e) {
      if (e.key !== "Enter" && e.key !== " ") return;
      var card = e.target && e.target.tagName === "VA-FILE" ? e.target : null;
      if (!card || card.hasAttribute("missing")) return;
      e.preventDefault();
      post({ type: "file-open", path: card.getAttribute("path") || "", line: Number(card.getAttribute("line")) || 0 });
    },
    true
  );

  // Messages of the host: only from the parent, only enveloped.
  var restoreTo = function (y) {
    var go = function () {
      w.scrollTo(0, y);
    };
    go();
    setTimeout(go, 250);
    setTimeout(go, 800);
  };
  w.addEventListener("message", function (e) {
    var d = e.data;
    if (e.source !== w.parent || !d || d.__va !== 1) return;
    if (d.type === "theme") applyTheme(d.theme);
    else if (d.type === "restore" && typeof d.y === "number") restoreTo(d.y);
    else if (d.type === "file-data" && requests[d.id]) {
      var resolve = requests[d.id];
      delete requests[d.id];
      resolve(d);
    }
  });

  // 7. Progress.
  var filling = 0;
  var refill = function () {
    if (filling) return;
    var later = w.requestAnimationFrame || function (f) {
      return setTimeout(f, 16);
    };
    filling = later(function () {
      filling = 0;
      fillFiles();
    });
  };
  document.addEventListener("DOMContentLoaded", function () {
    post({ type: "ready", mode: mode });
    fillFiles();
    try {
      new MutationObserver(refill).observe(document.body, { childList: true, subtree: true });
    } catch (_) {}
  });
  w.addEventListener("load", function () {
    post({ type: "loaded", mode: mode });
  });
})();
