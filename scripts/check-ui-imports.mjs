// Fails when the UI's imports break the layering that ui/README.md describes: a folder imports only
// from itself and from the layers below it, areas do not reach into one another, product code
// never imports test code, and no files import each other in a circle. Tests may import from
// anywhere (a whole-application test renders MessengerApp from an area's folder).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative, sep } from "node:path";

// Lowest first. Folders in one layer are independent of each other.
const layers = [
  ["styles"],
  ["platform"],
  ["service"],
  ["controls"],
  ["chats", "conversation", "downloads", "groups", "notify", "settings"],
  ["app"],
];
const testFolders = new Set(["test"]);

const uiDir = join(dirname(new URL(import.meta.url).pathname), "..", "ui");
const rankOf = new Map(layers.flatMap((folders, rank) => folders.map((f) => [f, rank])));

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const sourcePattern = /\.(ts|tsx|css)$/;
const files = walk(uiDir)
  .filter((f) => sourcePattern.test(f))
  .map((f) => relative(uiDir, f).split(sep).join("/"));
const known = new Set(files);

const folderOf = (file) => (file.includes("/") ? file.split("/")[0] : "");
const isTest = (file) =>
  /\.test\.tsx?$/.test(file) || testFolders.has(folderOf(file)) || !file.includes("/");

// Static and dynamic imports, re-exports, `typeof import(…)` and `vi.mock(…)` of relative paths.
const importPatterns = [
  /\b(?:import|export)\s[^;]*?\bfrom\s*"(\.[^"]*)"/g,
  /\bimport\s*"(\.[^"]*)"/g,
  /\bimport\(\s*"(\.[^"]*)"\s*\)/g,
  /\bvi\.mock\(\s*"(\.[^"]*)"/g,
];

function resolve(from, specifier) {
  const base = normalize(join(dirname(from), specifier))
    .split(sep)
    .join("/");
  return ["", ".ts", ".tsx", "/index.ts", "/index.tsx"]
    .map((ending) => base + ending)
    .find((candidate) => known.has(candidate));
}

const problems = [];
const edges = new Map(files.map((f) => [f, new Set()]));
for (const file of files.filter((f) => !f.endsWith(".css"))) {
  const text = readFileSync(join(uiDir, file), "utf8");
  for (const pattern of importPatterns) {
    for (const [, specifier] of text.matchAll(pattern)) {
      const target = resolve(file, specifier);
      if (!target) problems.push(`${file}: cannot find "${specifier}"`);
      else edges.get(file).add(target);
    }
  }
}

function layerProblem(file, target) {
  const [from, to] = [folderOf(file), folderOf(target)];
  if (isTest(target)) return "product code imports test code";
  if (from === to) return null;
  if (!rankOf.has(from)) return `folder "${from}" is in no layer of ui/README.md`;
  if (!rankOf.has(to)) return `folder "${to}" is in no layer of ui/README.md`;
  if (rankOf.get(to) > rankOf.get(from)) return `${from} imports upward from ${to}`;
  if (rankOf.get(to) === rankOf.get(from)) return `${from} imports across from ${to}`;
  return null;
}

for (const [file, targets] of edges) {
  if (isTest(file)) continue;
  for (const target of targets) {
    const problem = layerProblem(file, target);
    if (problem) problems.push(`${file} -> ${target}: ${problem}`);
  }
}

// Tarjan's strongly connected components: every component of more than one file is a circle.
let counter = 0;
const index = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
function visit(file) {
  index.set(file, counter);
  low.set(file, counter);
  counter += 1;
  stack.push(file);
  onStack.add(file);
  for (const target of edges.get(file)) {
    if (!index.has(target)) {
      visit(target);
      low.set(file, Math.min(low.get(file), low.get(target)));
    } else if (onStack.has(target)) {
      low.set(file, Math.min(low.get(file), index.get(target)));
    }
  }
  if (low.get(file) !== index.get(file)) return;
  const component = [];
  let member;
  do {
    member = stack.pop();
    onStack.delete(member);
    component.push(member);
  } while (member !== file);
  if (component.length > 1 || edges.get(file).has(file)) {
    problems.push(`import circle: ${component.sort().join(", ")}`);
  }
}
for (const file of files) if (!index.has(file)) visit(file);

if (problems.length > 0) {
  console.error(`UI imports break the layering of ui/README.md:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`UI imports: ${files.length} files, no circle, no upward or cross-area import`);
