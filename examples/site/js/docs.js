// Writes where the page was served from and where its relative guide link
// leads, with the status the server gives that link, into the page.
const guide = new URL(document.getElementById("guide-link").href);
document.getElementById("page-path").textContent = location.pathname;
document.getElementById("guide-path").textContent = guide.pathname;
try {
  const response = await fetch(guide);
  document.getElementById("guide-status").textContent = String(response.status);
} catch (error) {
  document.getElementById("guide-status").textContent = `failed: ${error}`;
}
document.body.dataset.ready = "yes";
