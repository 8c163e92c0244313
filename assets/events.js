// Frame script of the local links. It runs in the frame page that a
// loopback server serves from its own origin, opens that server's events
// socket and hands every message to the embedding page, addressed to the
// page's origin only.
(function () {
  "use strict";
  var parentOrigin = document.documentElement.dataset.parent;
  if (window.parent === window) return;  // not framed: do nothing at all

  var path = location.pathname;
  var twoWay = path.indexOf("/wingman/") === 0 || path.indexOf("/voice/") === 0;
  var address = "ws://" + location.host + path.replace(/\/frame$/, "/events");

  var closeSent = false;
  function notifyClose() {
    if (closeSent) return;
    closeSent = true;
    window.parent.postMessage({ type: "close" }, parentOrigin);
  }

  var socket;
  try {
    socket = new WebSocket(address);
  } catch (error) {
    notifyClose();
    return;
  }

  socket.onmessage = function (event) {
    window.parent.postMessage({ type: "message", data: event.data }, parentOrigin);
  };
  socket.onclose = notifyClose;

  if (!twoWay) return;

  socket.onopen = function () {
    window.parent.postMessage({ type: "ready" }, parentOrigin);
  };
  window.addEventListener("message", function (event) {
    if (event.source !== window.parent || event.origin !== parentOrigin) return;
    var request = event.data;
    if (request === null || request === undefined || request.type !== "send") return;
    var text = request.data;
    if (typeof text !== "string" || text.length > 160) return;
    if (socket.readyState !== WebSocket.OPEN || socket.bufferedAmount >= 4096) return;
    socket.send(text);
  });
})();
