// How speak messages become tts_speak arguments. Everything is sent once the
// probe has answered, so no message is dropped for a pending probe.
const post = (m) => window.postMessage(m, '*');
const smile = '\u{1F600}';
post({type: 'vorla.tts.stop'});  // before any probe: calls nothing
post({type: 'vorla.tts.ping'});
window.addEventListener('message', (ev) => {
  if (!ev.data || ev.data.type !== 'vorla.tts.pong') return;
  post({type: 'vorla.tts.speak', text: 'x'.repeat(450)});
  post({type: 'vorla.tts.speak', text: 'lang empty', lang: ''});
  post({type: 'vorla.tts.speak', text: 'lang en-US rate 0.5', lang: 'en-US', rate: 0.5});
  post({type: 'vorla.tts.speak', text: 'lang not a string', lang: 5});
  post({type: 'vorla.tts.speak', text: 'rate 2', rate: 2});
  post({type: 'vorla.tts.speak', text: 'rate 2.5', rate: 2.5});
  post({type: 'vorla.tts.speak', text: 'rate 0', rate: 0});
  post({type: 'vorla.tts.speak', text: 'rate -1', rate: -1});
  post({type: 'vorla.tts.speak', text: 'rate string', rate: '1.5'});
  post({type: 'vorla.tts.speak', text: 'rate NaN', rate: NaN});
  post({type: 'vorla.tts.speak', text: '  padded  '});
  post({type: 'vorla.tts.speak', text: smile.repeat(200) + 'z'});
  post({type: 'vorla.tts.speak', text: 'y' + smile.repeat(200)});
  // None of these calls anything.
  post({type: 'vorla.tts.speak', text: '     '});
  post({type: 'vorla.tts.speak', text: ' '.repeat(400) + 'beyond the cut'});
  post({type: 'vorla.tts.speak', text: 42});
  post({type: 'vorla.tts.speak'});
  post({type: 'vorla.tts.speak ', text: 'type with a trailing space'});
  post({type: 'VORLA.TTS.SPEAK', text: 'type in capitals'});
  post({type: 'vorla.speak', text: 'no prefix'});
  post('vorla.tts.speak');
  post(null);
  // After the answer, a stop is passed on.
  post({type: 'vorla.tts.stop'});
  setTimeout(() => report('spoken', true), 2000);
});
