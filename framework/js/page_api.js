// The framework's global page API, added to the top frame of every page
// before the page's own scripts. Calls travel as POST requests to the
// shell-ipc scheme; the engine adds the calling frame's true Origin.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;

  // Taken now, so a page that later replaces these cannot intercept calls.
  var send = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var endpoint = "shell-ipc://localhost/";

  // The name travels as the hex digits of its UTF-8 bytes. In any form the
  // engine reads as a path segment, "." and ".." (and "%2e" and the like)
  // would be removed from the address before the call arrives.
  function encodeName(command) {
    var escaped = encodeURIComponent(String(command));  // UTF-8; throws on a lone surrogate
    var hex = "";
    for (var i = 0; i < escaped.length; i++) {
      if (escaped.charAt(i) === "%") {
        hex += escaped.substr(i + 1, 2).toLowerCase();
        i += 2;
      } else {
        var code = escaped.charCodeAt(i);
        hex += (code < 16 ? "0" : "") + code.toString(16);
      }
    }
    return hex;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var url, body;
      try {
        var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        url = endpoint + encodeName(command) + (bytes ? "?p=bytes" : "");
        body = bytes ? args : stringify(args === undefined ? {} : args);
      } catch (e) {
        reject("invalid call: " + (e && e.message ? e.message : String(e)));
        return;
      }
      send(url, { method: "POST", body: body, cache: "no-store" })
        .then(function (response) { return response.json(); })
        .then(function (reply) {
          if (reply && reply.ok === true) resolve(reply.value);
          else reject(reply ? reply.error : "invalid reply");
        }, function (e) {
          reject("call failed: " + (e && e.message ? e.message : String(e)));
        });
    });
  }

  var handlers = new Map();

  function listen(event, handler) {
    return invoke("shell:event|listen", { event: String(event) }).then(function (id) {
      handlers.set(id, { event: String(event), handler: handler });
      return id;
    });
  }

  function unlisten(id) {
    handlers.delete(id);
    return invoke("shell:event|unlisten", { id: id });
  }

  function emit(event, payload) {
    return invoke("shell:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  function dispatch(event, payload) {
    handlers.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, _emit: dispatch })
    }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
