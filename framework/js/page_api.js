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

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var url, body;
      try {
        var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        url = endpoint + encodeURIComponent(String(command)) + (bytes ? "?p=bytes" : "");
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
