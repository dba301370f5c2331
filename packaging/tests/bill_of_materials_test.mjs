// The bill of materials of a release folder made by release_folder.cmake, checked against
// CycloneDX's own 1.6 JSON schema (from the npm package @cyclonedx/cyclonedx-library, which
// scripts/setup.sh installs with ajv) and against what the build really links: for each
// program, the Debian source packages of every file its objects include (ninja's dependency
// log) and every library it links, but the system's own libraries that a native program loads
// from the machine, must be exactly the parts the bill of materials says it contains.
// Usage: node bill_of_materials_test.mjs SCHEMA_PACKAGES NINJA BINARY_DIR RELEASE_SETTINGS
//        RELEASE_SCRIPT SCRATCH CROSS(ON|OFF) [SODIUM_MINGW_DIR]
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, realpathSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [packages, ninja, binaryDir, settings, releaseScript, work, cross, sodiumDir] =
  process.argv.slice(2);
const crossBuild = ['ON', 'TRUE', '1'].includes((cross ?? '').toUpperCase());
const failures = [];
const fail = (text) => failures.push(text);
const run = (program, args, options = {}) =>
  execFileSync(program, args, { encoding: 'utf8', maxBuffer: 1 << 28, ...options });

// The release folder, as the target makes it.
rmSync(work, { recursive: true, force: true });
run('cmake', [`-DSETTINGS=${settings}`, `-DOUT=${work}`, '-P', releaseScript]);
const bomText = readFileSync(path.join(work, 'quill-companions.cdx.json'), 'utf8');
const bom = JSON.parse(bomText);

// 1. CycloneDX's schema. It refers to its SPDX licence list and JSF schemas by their ids.
const require = createRequire(path.join(packages, 'package.json'));
const Ajv = require('ajv').default;
const addFormats = require('ajv-formats').default;
const schemas = path.join(packages, 'node_modules/@cyclonedx/cyclonedx-library/res/schema');
const load = (name) => JSON.parse(readFileSync(path.join(schemas, name), 'utf8'));
const ajv = new Ajv({ strict: false, allErrors: true });
addFormats(ajv);
// Two formats the schema names that ajv-formats lacks; no value of ours has them.
ajv.addFormat('iri-reference', true);
ajv.addFormat('idn-email', true);
ajv.addSchema(load('spdx.SNAPSHOT.schema.json'),
              'http://cyclonedx.org/schema/spdx.SNAPSHOT.schema.json');
ajv.addSchema(load('jsf-0.82.SNAPSHOT.schema.json'),
              'http://cyclonedx.org/schema/jsf-0.82.SNAPSHOT.schema.json');
const validate = ajv.compile(load('bom-1.6.SNAPSHOT.schema.json'));
if (!validate(bom)) {
  fail(`not valid CycloneDX 1.6:\n${JSON.stringify(validate.errors, null, 2)}`);
}
if (bom.specVersion !== '1.6') fail(`specVersion ${bom.specVersion}`);

// 2. Reproducible: the source date, and a serial number that the content gives.
const epoch = Number(/set\(EPOCH (\d+)\)/.exec(readFileSync(settings, 'utf8'))[1]);
const when = new Date(epoch * 1000).toISOString().replace('.000Z', 'Z');
if (bom.metadata?.timestamp !== when) fail(`timestamp ${bom.metadata?.timestamp}, not ${when}`);
rmSync(`${work}-again`, { recursive: true, force: true });
run('cmake', [`-DSETTINGS=${settings}`, `-DOUT=${work}-again`, '-P', releaseScript]);
const again = readFileSync(path.join(`${work}-again`, 'quill-companions.cdx.json'), 'utf8');
if (again !== bomText) fail('a second release folder has another bill of materials');
if (!/^urn:uuid:[0-9a-f-]{36}$/.test(bom.serialNumber)) fail(`serial ${bom.serialNumber}`);

// 3. The programs: the bytes shipped, hashed.
const components = new Map((bom.components ?? []).map((c) => [c['bom-ref'], c]));
const dependsOn = new Map((bom.dependencies ?? []).map((d) => [d.ref, d.dependsOn ?? []]));
const programs = [...components.values()].filter((c) => c.type === 'application');
const listing = 'ls *.exe 2>/dev/null || ls quill-updater quill-host quill-host-setup';
const shipped = run('sh', ['-c', listing], { cwd: work }).split('\n').filter(Boolean);
if (JSON.stringify(programs.map((p) => p.name).sort()) !== JSON.stringify([...shipped].sort())) {
  fail(`programs ${programs.map((p) => p.name)}, shipped ${shipped}`);
}
for (const program of programs) {
  const bytes = readFileSync(path.join(work, program.name));
  for (const [alg, hash] of [['SHA-256', 'sha256'], ['SHA-512', 'sha512']]) {
    const listed = program.hashes?.find((h) => h.alg === alg)?.content;
    if (listed !== createHash(hash).update(bytes).digest('hex')) {
      fail(`${program.name}: its ${alg} is not that of the shipped bytes`);
    }
  }
}

// 4. The parts: each Debian part as the installed package is, and each program's parts
// those that its build really used.
const sourceOf = new Map();
const debianSource = (binaryPackage) => {
  if (!sourceOf.has(binaryPackage)) {
    const [source, version] =
      run('dpkg-query', ['-W', '-f=${source:Package} ${Version}', binaryPackage]).split(' ');
    sourceOf.set(binaryPackage, { source, version });
  }
  return sourceOf.get(binaryPackage);
};
for (const part of components.values()) {
  if (part.type !== 'library') continue;
  const [, source, binaryPackage] = /^part:([^/]+)\/(.+)$/.exec(part['bom-ref']) ?? [];
  const installed = binaryPackage && debianSource(binaryPackage);
  if (!installed || installed.source !== source || installed.version !== part.version) {
    fail(`${part.name}: ${part['bom-ref']} ${part.version} is not an installed package`);
  }
  if (!part.purl?.startsWith(`pkg:deb/debian/${source}@`)) fail(`${part.name}: purl ${part.purl}`);
  if (!part.supplier?.name || !part.licenses?.[0]?.expression) {
    fail(`${part.name}: no supplier or licence`);
  }
}
// The system's C and C++ libraries: a native program loads them from the machine.
const systemSources = crossBuild ? [] : ['glibc', 'linux', /^gcc-\d+$/];
const isSystem = (source) => systemSources.some((s) => (s.test ? s.test(source) : s === source));
const packageOfFile = new Map();
const owners = (files) => {
  const unknown = files.filter((f) => !packageOfFile.has(f));
  for (let i = 0; i < unknown.length; i += 500) {
    let out = '';
    try {
      out = run('dpkg-query', ['-S', ...unknown.slice(i, i + 500)], { stdio: 'pipe' });
    } catch (error) {
      out = error.stdout; // files of no package: ours, or the build's
    }
    for (const line of out.split('\n')) {
      const m = /^([^:,]+)(?::[^:]+)?(?:, [^:]+)*: (.+)$/.exec(line);
      if (m) packageOfFile.set(m[2], m[1]);
    }
  }
  return files.map((f) => packageOfFile.get(f)).filter(Boolean);
};
const sodium = sodiumDir ? realpathSync(sodiumDir) : null;
for (const program of programs) {
  const target = path.join('bin', program.name);
  const inputs = run(ninja, ['-C', binaryDir, '-t', 'inputs', target]).split('\n').filter(Boolean);
  const objects = inputs.filter((f) => /\.(o|obj)$/.test(f));
  const deps = run(ninja, ['-C', binaryDir, '-t', 'deps', ...objects]).split('\n')
    .filter((l) => l.startsWith('    ')).map((l) => l.trim());
  const files = [...new Set([...deps, ...inputs.filter((f) => f.endsWith('.a'))])]
    .map((f) => realpathSync(path.resolve(binaryDir, f)));
  const used = new Set();
  for (const file of files) {
    if (sodium && file.startsWith(sodium + path.sep)) used.add('libsodium');
  }
  for (const owner of owners(files.filter((f) => f.startsWith('/usr/')))) {
    const { source } = debianSource(owner);
    if (!isSystem(source)) used.add(source);
  }
  const listed = new Set((dependsOn.get(program['bom-ref']) ?? [])
    .map((ref) => /^part:([^/]+)\//.exec(ref)?.[1]));
  for (const source of used) {
    if (!listed.has(source)) fail(`${program.name} contains ${source}, which it does not list`);
  }
  for (const source of listed) {
    if (!used.has(source)) fail(`${program.name} lists ${source}, which its build does not use`);
  }
  console.log(`${program.name}: ${[...used].sort().join(', ')}`);
}

if (failures.length) {
  console.error(`the bill of materials:\n  ${failures.join('\n  ')}`);
  process.exit(1);
}
console.log('the bill of materials is valid CycloneDX 1.6 and lists what each program contains');
