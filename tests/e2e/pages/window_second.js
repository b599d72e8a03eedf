// The page of a second instance: what address it was started on.
report('second', {href: location.href, panel: window.__QV_PANEL_URL});
