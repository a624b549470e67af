#!/usr/bin/env node
// Engraves a MusicXML score to SVG with Verovio, for keepline's before/after
// pictures.
//
//   node render.js IN.musicxml|IN.mxl OUT.svg [--measures A-B]
//
// Without --measures the whole score is drawn; with it, measures A to B
// counted by position in the part (a pickup is measure 1). Every page of it
// goes into the one SVG, stacked top to bottom. The last line on standard
// output is "notes N": the notes Verovio drew, so that the caller can tell
// when the engraver misread the file. The SVG has no background: convert it
// with `rsvg-convert -b white` (render.sh does).
'use strict';

const fs = require('fs');
const path = require('path');

function usage(message) {
    if (message) process.stderr.write(`render.js: ${message}\n`);
    process.stderr.write('usage: node render.js IN.musicxml OUT.svg [--measures A-B]\n');
    process.exit(2);
}

function parseArguments(argv) {
    const positional = [];
    let measures = null;
    for (let i = 0; i < argv.length; ++i) {
        const arg = argv[i];
        if (arg === '--help' || arg === '-h') {
            process.stdout.write('usage: node render.js IN.musicxml OUT.svg [--measures A-B]\n');
            process.exit(0);
        } else if (arg === '--measures') {
            if (i + 1 >= argv.length) usage('--measures needs a range A-B');
            measures = argv[++i];
        } else if (arg.startsWith('--measures=')) {
            measures = arg.slice('--measures='.length);
        } else if (arg.startsWith('-')) {
            usage(`unknown option ${arg}`);
        } else {
            positional.push(arg);
        }
    }
    if (positional.length !== 2) usage('expected an input and an output file');
    let range = null;
    if (measures !== null) {
        const match = /^(\d+)-(\d+)$/.exec(measures);
        if (!match) usage(`--measures ${measures}: expected A-B, e.g. 2-5`);
        const first = Number(match[1]);
        const last = Number(match[2]);
        if (first < 1 || last < first) usage(`--measures ${measures}: expected 1 <= A <= B`);
        range = { first, last };
    }
    return { input: positional[0], output: positional[1], range };
}

function fail(message) {
    process.stderr.write(`render.js: ${message}\n`);
    process.exit(1);
}

function render(verovio, args) {
    let data;
    try {
        data = fs.readFileSync(args.input);
    } catch (e) {
        fail(`${args.input}: cannot read (${e.code || e.message})`);
    }

    // Verovio reports every oddity of the file on the console; the pictures
    // only need the result.
    if (verovio.enableLog && verovio.LOG_OFF !== undefined) verovio.enableLog(verovio.LOG_OFF);

    const toolkit = new verovio.toolkit();
    toolkit.setOptions({
        pageWidth: 2100,
        pageHeight: 2970,
        pageMarginTop: 50,
        pageMarginBottom: 50,
        pageMarginLeft: 50,
        pageMarginRight: 50,
        adjustPageHeight: true,
        adjustPageWidth: true,
        scale: 40,
        footer: 'none',
        header: 'auto',
    });

    // A compressed .mxl is a zip archive: it starts with "PK".
    const zipped = data.length >= 2 && data[0] === 0x50 && data[1] === 0x4b;
    const loaded = zipped
        ? toolkit.loadZipDataBuffer(data.buffer.slice(data.byteOffset, data.byteOffset + data.length))
        : toolkit.loadData(data.toString('utf8'));
    if (!loaded) fail(`${args.input}: Verovio could not read the score`);

    if (args.range) {
        const { first, last } = args.range;
        // Verovio ignores a range beyond the score silently and draws it all,
        // so check the end against the score's own count.
        const mei = toolkit.getMEI({ pageNo: 0, scoreBased: true });
        const measureCount = (mei.match(/<measure[\s>]/g) || []).length;
        if (measureCount > 0 && last > measureCount)
            fail(`${args.input}: --measures ${first}-${last} lies outside the score (${measureCount} measures)`);
        // The range counts measures by position; select() only takes effect
        // after the layout is redone. A selection drops the page header (the
        // title, the composer), so the whole score is drawn without selecting.
        if (measureCount === 0 || first > 1 || last < measureCount) {
            toolkit.select({ measureRange: `${first}-${last}` });
            toolkit.redoLayout();
        }
    }

    const pages = toolkit.getPageCount();
    if (pages < 1) fail(`${args.input}: nothing to draw`);
    const svg = stack(toolkit, pages, args.input);
    // Each drawn note is a group of class "note" (chord notes and grace
    // notes too; rests have classes of their own).
    const notes = (svg.match(/class="note[ "]/g) || []).length;

    const temporary = path.join(path.dirname(args.output), `.${path.basename(args.output)}.${process.pid}.tmp`);
    try {
        fs.writeFileSync(temporary, svg);
        fs.renameSync(temporary, args.output);
    } catch (e) {
        try { fs.unlinkSync(temporary); } catch (ignored) { /* not created */ }
        fail(`${args.output}: cannot write (${e.code || e.message})`);
    }
    process.stdout.write(`notes ${notes}\n`);
}

// The pages, one under the other, in one SVG: each page's own <svg> nested
// at its place.
function stack(toolkit, pages, input) {
    const parts = [];
    let width = 0;
    let height = 0;
    for (let page = 1; page <= pages; ++page) {
        const svg = toolkit.renderToSVG(page).replace(/^<\?xml[^>]*\?>\s*/, '');
        const size = /^<svg\s[^>]*?width="([\d.]+)px"[^>]*?height="([\d.]+)px"/.exec(svg);
        if (!size) fail(`${input}: Verovio produced no SVG for page ${page}`);
        parts.push(svg.replace(/^<svg\s/, `<svg x="0" y="${height}" `));
        width = Math.max(width, Number(size[1]));
        height += Number(size[2]);
    }
    if (pages === 1) return parts[0].replace(/^<svg x="0" y="0" /, '<svg ');
    return `<svg width="${width}px" height="${height}px" version="1.1" xmlns="http://www.w3.org/2000/svg" ` +
        `xmlns:xlink="http://www.w3.org/1999/xlink">\n${parts.join('\n')}\n</svg>\n`;
}

const args = parseArguments(process.argv.slice(2));
const verovio = require('verovio');
verovio.module.onRuntimeInitialized = () => render(verovio, args);
