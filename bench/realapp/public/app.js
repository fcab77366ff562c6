'use strict';
// Tells the app the page runs, as an app's client script does once it has loaded.
fetch('/api/client/hello', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
  .then((response) => {
    document.getElementById('state').textContent = response.ok ? 'Connected' : 'Failed';
  });
