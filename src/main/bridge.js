// Injected into the top frame of every page of the shell's windows, after the
// window's global assignments and before the page's own scripts.

// Speech bridge: pages written for the vorla.tts.* message protocol, which
// they post to their parent frame, are answered through the native speech
// commands. A page that gets no answer keeps to its own speech.
(function () {
  "use strict";
  if (window.__VORLA_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__VORLA_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__VORLA_DESKTOP__ = true;

  var PLATFORM_DOMAIN = "@VORLA_PLATFORM_DOMAIN@";
  var MAX_TEXT = 400;
  var TYPE_PREFIX = "vorla.tts.";
  var DEFAULT_LANG = "fa-IR";
  var DEFAULT_RATE = 1.0;
  // Taken now: the page's scripts run later and may replace globals.
  var P = Promise;
  var URLCtor = URL;

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  function invoke(cmd, args) {
    try {
      var api = window.__SHELL__;
      if (!api || !api.core || typeof api.core.invoke !== "function") return null;
      return api.core.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  function isTrustedOrigin(origin) {
    if (String(origin) === String(location.origin)) return true;
    try {
      var host = new URLCtor(origin).hostname;
      return host === PLATFORM_DOMAIN || host.endsWith("." + PLATFORM_DOMAIN) ||
        host === "localhost" || host === "127.0.0.1";
    } catch (e) {
      return false;
    }
  }

  // At most one tts_available call per document; a probe still under way
  // is not waited for.
  function probeNativeTts() {
    if (nativeTtsProbed) return P.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var pending = invoke("tts_available", {});
    if (pending == null || typeof pending.then !== "function") {
      nativeTtsAvailable = false;
      return P.resolve(false);
    }
    return pending.then(function (value) {
      nativeTtsAvailable = !!value;
      return nativeTtsAvailable;
    }, function () {
      nativeTtsAvailable = false;
      return false;
    });
  }

  // The first MAX_TEXT UTF-16 units, without a high surrogate whose pair the
  // cut split: a lone surrogate cannot travel as JSON, and the whole call
  // would be refused.
  function cutText(text) {
    var cut = text.slice(0, MAX_TEXT);
    var last = cut.charCodeAt(cut.length - 1);
    if (cut.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
    return cut;
  }

  function onSpeak(data) {
    var text = typeof data.text === "string" ? cutText(data.text).trim() : "";
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : DEFAULT_RATE;
    probeNativeTts().then(function (available) {
      if (available) invoke("tts_speak", { text: text, lang: lang, rate: rate });
    });
  }

  function onStop() {
    if (nativeTtsAvailable === true) invoke("tts_stop", {});
  }

  function onPing(ev) {
    probeNativeTts().then(function (available) {
      if (!available) return;
      try {
        var target = ev.source || window;
        target.postMessage({ type: "vorla.tts.pong" }, ev.origin === "null" ? "*" : ev.origin);
      } catch (e) {
        // The sender may be gone or refuse the origin; nobody waits for it.
      }
    });
  }

  window.addEventListener("message", function (ev) {
    var data = ev.data;
    if (!data || typeof data.type !== "string" || data.type.indexOf(TYPE_PREFIX) !== 0) return;
    if (!isTrustedOrigin(ev.origin)) return;
    switch (data.type) {
      case "vorla.tts.speak": onSpeak(data); break;
      case "vorla.tts.stop": onStop(); break;
      case "vorla.tts.ping": onPing(ev); break;
      default: break;  // our own pong included
    }
  });
})();

// Scope guard: a window shows one panel. When its top frame lands on the
// launcher's entry page of its own origin, or on a page the entry page sent
// it to, it goes back to its start address, a few times at most.
(function () {
  "use strict";
  if (window.__QV_SCOPE_GUARD__) return;
  window.__QV_SCOPE_GUARD__ = true;

  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "vorla_sso", "signin", "login", "ticket"];
  var BROWSER_PANEL = "/app/browser";
  var STORAGE_KEY = "vorla.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var STORAGE_LIMIT = 3;
  var ADDRESS_KEY = "qvb";
  var ADDRESS_LIMIT = 2;

  function isLauncherEntry(path) {
    return path === "" || path === "/" || path === "/index.html" || path === "/index.htm" || path === "/home";
  }

  // Where to send the window back to, or "" to leave it alone.
  function scopeTarget(startStr, hereStr, refStr) {
    var start, here;
    try {
      start = new URL(startStr);
      here = new URL(hereStr);
    } catch (e) {
      return "";
    }
    if (start.origin !== here.origin) return "";
    var panel = /^\/app\/([^\/]+)/.exec(start.pathname);
    if (!panel) return "";
    var own = "/app/" + panel[1];
    if (own === BROWSER_PANEL) return "";
    var p = here.pathname;
    if (p === own || p.indexOf(own + "/") === 0) return "";
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (here.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherEntry(p)) return start.href;
    if (refStr) {
      try {
        var ref = new URL(refStr);
        if (ref.origin === start.origin && isLauncherEntry(ref.pathname)) return start.href;
      } catch (e) {
        return "";
      }
    }
    return "";
  }

  // Counts in the address when session storage is unusable.
  function bounceByAddress(target, here) {
    var seen = 0;
    try {
      var found = /[?&]qvb=(\d+)/.exec(here);
      if (found) seen = parseInt(found[1], 10) | 0;
    } catch (e) {
      seen = 0;
    }
    if (seen >= ADDRESS_LIMIT) return;
    try {
      var next = new URL(target);
      next.searchParams.set(ADDRESS_KEY, String(seen + 1));
      location.replace(next.href);
    } catch (e) {
      // Leave the window where it is.
    }
  }

  // A start address that itself leads to the launcher stops bouncing after a
  // few rounds instead of looping for ever.
  function bounce(target, here) {
    var now = Date.now();
    try {
      var n = 0;
      var stored = window.sessionStorage.getItem(STORAGE_KEY);
      if (stored) {
        var last = JSON.parse(stored);
        if (last && typeof last === "object" && typeof last.t === "number" && now - last.t < BOUNCE_WINDOW_MS &&
            typeof last.n === "number") {
          n = last.n | 0;
        }
      }
      if (n >= STORAGE_LIMIT) return;
      window.sessionStorage.setItem(STORAGE_KEY, JSON.stringify({ n: n + 1, t: now }));
    } catch (e) {
      bounceByAddress(target, here);
      return;
    }
    location.replace(target);
  }

  window.__qvScopeTarget = scopeTarget;
  try {
    if (window.top !== window) return;
    var start = window.__QV_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = String(location.href);
    var referrer = "";
    try {
      referrer = document.referrer ? String(document.referrer) : "";
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;
    bounce(target, here);
  } catch (e) {
    // The page goes on undisturbed.
  }
})();
