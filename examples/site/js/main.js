import { greeting } from "./greeting.js";

document.getElementById("status").textContent = greeting("sitepack");

// The natural width of an image once it has loaded, or "failed".
function loadedWidth(image) {
  if (image.complete) return Promise.resolve(image.naturalWidth > 0 ? image.naturalWidth : "failed");
  return new Promise((resolve) => {
    image.addEventListener("load", () => resolve(image.naturalWidth));
    image.addEventListener("error", () => resolve("failed"));
  });
}

// A part of a file, as a media player or a resumed download asks for it.
async function rangeAnswer() {
  const response = await fetch("/caf%C3%A9.txt", { headers: { Range: "bytes=3-7" } });
  const text = await response.text();
  return `${response.status} ${response.headers.get("content-range")} ${text}`;
}

// Writes what the browser made of the images, the stylesheet and the range
// request into the page.
async function report() {
  const [logoWidth, badgeWidth, range] = await Promise.all([
    loadedWidth(document.getElementById("logo")),
    loadedWidth(document.getElementById("badge")),
    rangeAnswer().catch((error) => `failed: ${error}`),
  ]);
  document.getElementById("logo-width").textContent = String(logoWidth);
  document.getElementById("badge-width").textContent = String(badgeWidth);
  document.getElementById("range-answer").textContent = range;
  const banner = document.getElementById("banner");
  document.getElementById("banner-color").textContent = getComputedStyle(banner).color;
  document.body.dataset.ready = "yes";
}

report();
