// Two pings at once: the first starts the probe and is answered, the second
// finds the probe pending and is not. A ping after the answer is answered.
// The second document (after the reload) probes again, once.
const second = sessionStorage.getItem('bridge.reloaded') === '1';
const pongs = [];
window.addEventListener('message', (ev) => {
  if (ev.data && ev.data.type === 'vorla.tts.pong') pongs.push(ev.origin);
});
window.postMessage({type: 'vorla.tts.ping'}, '*');
window.postMessage({type: 'vorla.tts.ping'}, '*');
setTimeout(() => {
  window.postMessage({type: 'vorla.tts.ping'}, '*');
  window.postMessage({type: 'vorla.tts.speak', text: second ? 'second document' : 'first document'}, '*');
  setTimeout(() => {
    // A navigation would cancel the report still on its way.
    report(second ? 'pongs-after-reload' : 'pongs', {
      pongs: pongs,
      origin: location.origin,
      desktop: window.__VORLA_DESKTOP__ === true,
    }).finally(() => {
      if (second) return;
      sessionStorage.setItem('bridge.reloaded', '1');
      location.reload();
    });
  }, 1000);
}, 1500);
