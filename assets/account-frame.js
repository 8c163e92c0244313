// The account frame: carries the page's account commands to this program's
// account link and posts each outcome back to the page under the same id.
(function () {
  "use strict";

  var parentOrigin = document.documentElement.getAttribute("data-parent");
  var endpoint = location.pathname.replace(/\/frame$/, "");
  var TYPES = ["read", "remember", "forget", "room", "keys", "update", "music"];
  var MUSIC_OPS = ["status", "install", "search", "get", "cancel", "set", "update"];
  var MUSIC_REASONS = ["not_found", "too_long"];
  var KEYS_FAILED = "The Windows app did not answer. Try again.";

  function post(message, transfer) {
    window.parent.postMessage(message, parentOrigin, transfer || []);
  }

  function succeed(id, value, transfer) {
    post({ id: id, accountResult: value }, transfer);
  }

  function fail(id, value) {
    post({ id: id, accountError: value });
  }

  // One request with its time-out; the time-out covers reading the reply.
  function send(path, contentType, body, timeout, read) {
    var controller = new AbortController();
    var timer = setTimeout(function () {
      controller.abort();
    }, timeout);
    return fetch(endpoint + path, {
      method: "POST",
      headers: { "Content-Type": contentType },
      body: body,
      cache: "no-store",
      signal: controller.signal
    }).then(read).finally(function () {
      clearTimeout(timer);
    });
  }

  // A body that is not JSON counts as an empty object.
  function jsonOrEmpty(response) {
    return response.text().then(function (text) {
      try {
        var value = JSON.parse(text);
        return value !== null && typeof value === "object" ? value : {};
      } catch (error) {
        return {};
      }
    });
  }

  function ok(response) {
    return response.status >= 200 && response.status <= 299;
  }

  // A success answers with the parsed body; a body that is not JSON fails.
  function plainOutcome(response) {
    if (!ok(response)) return { error: true };
    return response.text().then(function (text) {
      try {
        return { result: JSON.parse(text) };
      } catch (error) {
        return { error: true };
      }
    });
  }

  function decodeHeader(response, name) {
    return decodeURIComponent((response.headers.get(name) || "").replace(/\+/g, " "));
  }

  function durationOf(response) {
    var value = Number(response.headers.get("x-vantro-duration"));
    return isFinite(value) && value > 0 ? value : null;
  }

  function keysBody(command) {
    var op = String(command.op);
    var body = { op: op };
    if (op === "set") {
      body.action = String(command.action);
      body.key = Number(command.key);
      body.modifiers = Number(command.modifiers);
    }
    return JSON.stringify(body);
  }

  function keysOutcome(response) {
    if (ok(response)) return plainOutcome(response);
    if (response.status !== 422) return { error: KEYS_FAILED };
    return jsonOrEmpty(response).then(function (body) {
      var text = body.error;
      return { error: typeof text === "string" && text.length > 0 ? text.slice(0, 160) : KEYS_FAILED };
    });
  }

  function updateOutcome(response) {
    if (response.status === 422) return { error: "mismatch" };
    return plainOutcome(response);
  }

  function musicOutcome(op) {
    return function (response) {
      if (response.status === 422) {
        return jsonOrEmpty(response).then(function (body) {
          return { error: MUSIC_REASONS.indexOf(body.reason) >= 0 ? body.reason : "helper" };
        });
      }
      if (!ok(response)) return { error: true };
      if (op !== "get") return plainOutcome(response);
      return response.arrayBuffer().then(function (bytes) {
        var track;
        try {
          track = {
            bytes: bytes,
            title: decodeHeader(response, "x-vantro-title"),
            matched: decodeHeader(response, "x-vantro-match"),
            ext: decodeHeader(response, "x-vantro-ext"),
            duration: durationOf(response)
          };
        } catch (error) {
          return { error: true };
        }
        return { result: track, transfer: [bytes] };
      });
    };
  }

  function textOrEmpty(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  function isArrayBuffer(value) {
    return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
  }

  // The request of a command, or null when it fails before any is sent.
  function request(command) {
    var type = command.type;
    if (type === "keys") {
      return send("/keys", "application/json", keysBody(command), 6000, keysOutcome);
    }
    if (type === "update") {
      if (!isArrayBuffer(command.bytes)) return null;
      var query = new URLSearchParams([
        ["name", String(command.name)],
        ["sha256", String(command.sha256)]
      ]).toString();
      return send("/update?" + query, "application/octet-stream", command.bytes, 120000, updateOutcome);
    }
    if (type === "music") {
      var op = command.op;
      if (MUSIC_OPS.indexOf(op) < 0) return null;
      var body = JSON.stringify({ text: textOrEmpty(command.text), job: textOrEmpty(command.job).slice(0, 64) });
      return send("/music/" + op, "application/json", body, 180000, musicOutcome(op));
    }
    var text = JSON.stringify(command);
    if (typeof text !== "string") return null;
    return send("", "application/json", text, 3000, plainOutcome);
  }

  window.addEventListener("message", function (event) {
    if (event.source !== window.parent || event.origin !== parentOrigin) return;
    var data = event.data === undefined || event.data === null ? {} : event.data;
    var id = data.id;
    var command = data.command;
    if (typeof id !== "string" || command === undefined || command === null) return;
    if (TYPES.indexOf(command.type) < 0) return;
    var pending;
    try {
      pending = request(command);
    } catch (error) {
      pending = null;
    }
    if (pending === null) {
      fail(id, true);
      return;
    }
    pending.then(
      function (outcome) {
        if ("result" in outcome) succeed(id, outcome.result, outcome.transfer);
        else fail(id, outcome.error);
      },
      function () {
        fail(id, true);
      }
    );
  });

  if (window.parent !== window) {
    try {
      window.vantro = new WebSocket(location.origin.replace(/^http/, "ws") + endpoint + "/alive");
    } catch (error) {
      // No socket: the frame still answers commands.
    }
    post({ accountReady: true });
  }
})();
