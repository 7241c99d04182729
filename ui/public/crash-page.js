// The page a web view shows once it has crashed too often to be reloaded again: it says so
// and reloads the interface only when the user asks.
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
})();
