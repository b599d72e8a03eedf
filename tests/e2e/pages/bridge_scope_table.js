// __qvScopeTarget against a table of start, current and referrer addresses,
// all on this page's origin unless the case says otherwise.
const o = location.origin;
const start = o + '/app/brimlet?standalone=1&sv=1.0.0.12';
const foreign = 'https://@FOREIGN_HOST@';
const cases = [
  // [name, start, here, referrer, expected]
  ['launcher root', start, o + '/', '', start],
  ['launcher root with fragment', start, o + '/#top', '', start],
  ['launcher root, other query', start, o + '/?x=1', '', start],
  ['index.html', start, o + '/index.html', '', start],
  ['index.htm', start, o + '/index.htm', '', start],
  ['home', start, o + '/home', '', start],
  ['Home is not home', start, o + '/Home', '', ''],
  ['home/ is not home', start, o + '/home/', '', ''],
  ['own panel', start, o + '/app/brimlet', '', ''],
  ['own panel with query', start, o + '/app/brimlet?a=b', o + '/', ''],
  ['inside own panel', start, o + '/app/brimlet/deeper/still', o + '/', ''],
  ['own panel name as a prefix', start, o + '/app/brimletx', '', ''],
  ['own panel name as a prefix, from the launcher', start, o + '/app/brimletx', o + '/', start],
  ['auth keeps', start, o + '/?auth=1', '', ''],
  ['auth empty keeps', start, o + '/?auth=', '', ''],
  ['vorla_sso keeps', start, o + '/?vorla_sso', '', ''],
  ['next keeps', start, o + '/?x=1&next=/a', '', ''],
  ['redirect keeps', start, o + '/?redirect=1', '', ''],
  ['share keeps', start, o + '/?share=1', '', ''],
  ['signin keeps', start, o + '/?signin=1', '', ''],
  ['login keeps', start, o + '/?login=1', '', ''],
  ['ticket keeps', start, o + '/?ticket=t', '', ''],
  ['Auth is another key', start, o + '/?Auth=1', '', start],
  ['other panel from the launcher', start, o + '/app/other', o + '/', start],
  ['other panel from index.html', start, o + '/app/other', o + '/index.html?x=1', start],
  ['other panel without referrer', start, o + '/app/other', '', ''],
  ['other panel from another panel', start, o + '/app/other', o + '/app/x', ''],
  ['other panel from a foreign launcher', start, o + '/app/other', foreign + '/', ''],
  ['other panel, referrer not an address', start, o + '/app/other', 'not an address', ''],
  ['foreign origin, launcher path', start, foreign + '/', '', ''],
  ['plain http, same host', start, 'http://' + location.host + '/', '', ''],
  ['same host, another port', start, o + ':8443/', '', ''],
  ['browser panel', o + '/app/browser?x=1', o + '/', '', ''],
  ['browser panel, deeper start', o + '/app/browser/tab', o + '/', '', ''],
  ['browsers is another panel', o + '/app/browsers', o + '/', '', o + '/app/browsers'],
  ['start not a panel path', o + '/about', o + '/', '', ''],
  ['start with an empty panel segment', o + '/app/', o + '/', '', ''],
  ['start in capitals is serialised', start.replace('https://', 'HTTPS://'), o + '/', '', start],
  ['start not an address', 'brimlet', o + '/', '', ''],
  ['current not an address', start, '/', '', ''],
];
const results = cases.map(([name, s, h, r, want]) => {
  let got;
  try {
    got = window.__qvScopeTarget(s, h, r);
  } catch (e) {
    got = 'threw ' + e;
  }
  return {name: name, got: got, want: want};
});
report('scope-table', {type: typeof window.__qvScopeTarget, results: results});
