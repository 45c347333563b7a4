// The page's script: web/assemble.py has esbuild bundle it from here. Make a
// patch's panel, then the page's flow; each imports the parts it uses.
import './make.js';
import './flow.js';
