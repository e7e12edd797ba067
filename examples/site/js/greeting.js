// Imported by main.js: a second module fetched through the module graph.
export function greeting(name) {
  return `Served by ${name}: the module script ran.`;
}
