// Brings its own hidden window to the front.
window.__SHELL__.core.invoke('vorla_window_ctl', {op: 'front'}).then(
  (value) => report('front', {ok: value}),
  (e) => report('front', {err: String(e)}));
