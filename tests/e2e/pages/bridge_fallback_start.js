// The start page of the address-count test; the launcher pages it visits
// have no usable session storage.
const step = Number(sessionStorage.getItem('test.step') || '0');
sessionStorage.setItem('test.step', String(step + 1));
const next = ['/', '/?qvb=1', '/?a=1&qvb=2'][step];
report('start', {step: step, href: location.href}).finally(() => { if (next) location.href = next; });
