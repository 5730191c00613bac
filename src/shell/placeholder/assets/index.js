// Stand-in page, embedded while ui/dist has not been built.
const app = document.getElementById('app');
const bridge = window.__VELMORA__;
const label = bridge ? bridge.label : '?';
document.documentElement.dataset.label = label;
app.innerHTML = '<h1 data-drag-region>Velmora</h1><p class="label"></p><p class="reply"></p>';
app.querySelector('.label').textContent = '窗口 ' + label;
if (bridge && label === 'main') {
  bridge.invoke('ping', { from: label }).then(
    (v) => { app.querySelector('.reply').textContent = 'ping → ' + JSON.stringify(v); },
    (e) => { app.querySelector('.reply').textContent = 'ping ✗ ' + e; });
}
if (bridge) bridge.window.ready();
