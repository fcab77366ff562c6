// The page's script, served from public/: says hello to the server, which then
// reports the client ready, and shows the Node.js version it answers with.
'use strict';

fetch('/api/client/hello', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
  .then((response) => response.json())
  .then((hello) => {
    document.getElementById('info').textContent = 'Node.js ' + hello.node;
  });
