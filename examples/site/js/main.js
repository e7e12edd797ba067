import { greeting } from "./greeting.js";

document.getElementById("status").textContent = greeting("sitepack");

const logo = document.getElementById("logo");

// Writes what the browser made of the image and the stylesheet into the page.
function report() {
  document.getElementById("logo-width").textContent = String(logo.naturalWidth);
  const banner = document.getElementById("banner");
  document.getElementById("banner-color").textContent = getComputedStyle(banner).color;
  document.body.dataset.ready = "yes";
}

if (logo.complete && logo.naturalWidth > 0) {
  report();
} else {
  logo.addEventListener("load", report);
  logo.addEventListener("error", () => {
    document.getElementById("logo-width").textContent = "failed";
  });
}
