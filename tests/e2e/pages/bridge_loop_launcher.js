// A launcher entry page. When the guard lets the window stay, this page
// reports, then fakes an old last bounce by writing the stored stamp itself:
// 14 s old (still counts), then 15 s old (no longer counts).
setTimeout(() => {
  const phase = sessionStorage.getItem('test.phase') || 'first';
  const stored = sessionStorage.getItem('vorla.scope.bounce');
  const write = (ageMs) =>
    sessionStorage.setItem('vorla.scope.bounce', JSON.stringify({n: 3, t: Date.now() - ageMs}));
  // A navigation would cancel the report still on its way.
  report('stayed', {phase: phase, path: location.pathname, stored: stored}).finally(() => {
    if (phase === 'first') {
      sessionStorage.setItem('test.phase', 'stamp 14 s old');
      write(14000);
      location.href = '/home';
    } else if (phase === 'stamp 14 s old') {
      sessionStorage.setItem('test.phase', 'stamp 15 s old');
      write(15000);
      location.href = '/index.html';
    }
  });
}, 2000);
