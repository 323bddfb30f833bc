// Stand-in for the workspace script: shows whether the native bridge is in place.
const status = document.getElementById('status');
if (status && window.mirvaneHost) status.textContent += ' The native bridge is ready.';
