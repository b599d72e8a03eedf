// A child frame that asks its parent to speak and pings it.
let pong = false;
window.addEventListener('message', (ev) => {
  if (ev.data && ev.data.type === 'vorla.tts.pong') pong = true;
});
parent.postMessage({type: 'vorla.tts.ping'}, '*');
parent.postMessage({type: 'vorla.tts.speak', text: 'from ' + location.host}, '*');
setTimeout(() => report('frame', {host: location.host, pong: pong}), 2000);
