// What the root element says of the compositing manager when the page's first script runs,
// before anything of the page is laid out or painted.
window.__compositedAtStart = document.documentElement.getAttribute('data-composited');
