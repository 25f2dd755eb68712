// The development panel's web page: linked computers, pending codes, and a form that sends
// one operation to a computer and shows the reply. It uses the /dev/ JSON API with the
// operator token it was opened with ("/?token=…"), kept in the tab's session storage.
#include "devpanel_impl.h"

namespace devpanel {

const char kPageHtml[] = R"HTML(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>ZELK devpanel</title>
<style>
body{font:14px system-ui,sans-serif;margin:2em;max-width:60em}
table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.3em .6em;text-align:left}
textarea,input,select{font:13px monospace}pre{background:#f4f4f4;padding:.6em;white-space:pre-wrap}
</style></head><body>
<h1>ZELK devpanel</h1>
<h2>Коды привязки</h2><table id="pairs"></table>
<h2>Компьютеры</h2><table id="pcs"></table>
<h2>Операция</h2>
<p>ПК <select id="pc"></select> op <input id="op" value="info" size="14">
<button onclick="send()">Отправить</button></p>
<p>args (JSON):<br><textarea id="args" rows="5" cols="70">{}</textarea></p>
<p><button onclick="access(true)">Доступ вкл.</button> <button onclick="access(false)">Доступ выкл.</button>
<button onclick="api('/dev/revoke',{pc:pcSel()}).then(show)">Отвязать</button></p>
<h3>Ответ</h3><pre id="out"></pre>
<script>
function esc(s){return String(s).replace(/[&<>"]/g,c=>({'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;'}[c]))}
const token=new URLSearchParams(location.search).get('token')||sessionStorage.getItem('zelk-operator-token')||'';
sessionStorage.setItem('zelk-operator-token',token);
async function api(path,body){
  const r=await fetch(path,{method:body?'POST':'GET',
    headers:{'Content-Type':'application/json','Authorization':'Bearer '+token},
    body:body?JSON.stringify(body):undefined});
  return r.json();
}
function show(j){document.getElementById('out').textContent=JSON.stringify(j,null,2)}
function pcSel(){return document.getElementById('pc').value}
async function confirmCode(code){show(await api('/dev/confirm',{code}));refresh()}
async function access(on){show(await api('/dev/access',{pc:pcSel(),on,who:'человек у панели'}))}
async function send(){
  let args;
  try{args=JSON.parse(document.getElementById('args').value||'{}')}catch(e){show({error:'args: '+e});return}
  show({waiting:true});
  show(await api('/dev/send',{pc:pcSel(),op:document.getElementById('op').value,args}));
}
async function refresh(){
  const j=await api('/dev/pcs');
  document.getElementById('pairs').innerHTML='<tr><th>код</th><th>ПК</th><th></th></tr>'+
    j.pairs.map(p=>'<tr><td>'+esc(p.code)+'</td><td>'+esc((p.start||{}).name||'')+'</td><td>'+
      (p.expired?'устарел':p.confirmed?'подтверждён':'<button onclick="confirmCode(\''+esc(p.code)+'\')">подтвердить</button>')+
      '</td></tr>').join('');
  document.getElementById('pcs').innerHTML='<tr><th>id</th><th>имя</th><th>связь</th><th>pings</th></tr>'+
    j.pcs.map(p=>'<tr><td>'+esc(p.id)+'</td><td>'+esc(p.name)+'</td><td>'+(p.connected?'да':'нет')+
      '</td><td>'+p.pings+'</td></tr>').join('');
  const sel=document.getElementById('pc'),cur=sel.value;
  sel.innerHTML=j.pcs.filter(p=>p.connected).map(p=>'<option value="'+esc(p.token)+'">'+esc(p.id+' '+p.name)+'</option>').join('');
  if(cur)sel.value=cur;
}
refresh();setInterval(refresh,2000);
</script></body></html>
)HTML";

}  // namespace devpanel
