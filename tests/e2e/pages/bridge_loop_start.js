// The start page of the loop-stop test: it reports each landing and sends
// the window to the launcher's entry page four times.
const step = Number(sessionStorage.getItem('test.step') || '0');
sessionStorage.setItem('test.step', String(step + 1));
report('start', {step: step, href: location.href, stored: sessionStorage.getItem('vorla.scope.bounce')})
  .finally(() => { if (step < 4) location.href = '/'; });
