/*
 * Builds the text that --help prints from one long literal, with the defaults filled in from the
 * settings table. The literal holds marks such as @cell-w@ where a default belongs; withDefaults
 * looks each id up with findSetting and writes the row's default, and minimum, in its place.
 * helpText does this once, on the first call, and hands out a view of the stored result from then
 * on. A default changed in the table therefore shows in the manual with no edit here, while option
 * names and behaviour told in the prose must be kept in step by hand.
 */
#include "manual.h"

#include <optional>
#include <string>
#include <string_view>

#include "mirvane/settings.h"

namespace mirvane::cli {
namespace {

// Each @id@ of the text becomes the default of the settings row id, and its minimum when that is
// above 0: "default 32, at least 1".
std::string withDefaults(std::string_view text) {
  // Traced on "a (@x@) b": the first @ is at 3 and the second at 5, so the id is the one character
  // at 4. "a (" is copied, the default follows, and the scan goes on at 6 with ") b".
  std::string out;
  // The step is at the end of the body and goes past a closing @, so at grows on every full round
  // and the loop ends. Text that stops right after a mark leaves at equal to the size and adds
  // nothing more.
  for (size_t at = 0; at < text.size();) {
    const size_t open = text.find('@', at);
    // No further mark: the tail is copied whole, and text without any @ comes back unchanged.
    if (open == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    // The search starts one past the opening @, or it would find that same character again. The
    // two are paired purely by order, so a lone @ in the prose would pair with the opening @ of
    // the next mark and give a wrong id.
    const size_t close = text.find('@', open + 1);
    // A missing closing @ counts as an unknown id, so both cases take the one exit below. It is
    // tested first because close would otherwise enter the length as npos.
    const auto row = close == std::string_view::npos
                         ? std::nullopt
                         : findSetting(text.substr(open + 1, close - open - 1));
    // The copy starts at at, not at open, so the plain text before the mark is kept too. The rest
    // of the manual is then left unexpanded, later valid marks included, so one mistyped id shows
    // in everything after it.
    if (!row) {  // not a row's id: kept as it stands, for the settings test to find
      out += text.substr(at);
      break;
    }
    out += text.substr(at, open - at);
    out += "default ";
    // start goes in as the table holds it, with no conversion, so rows of every kind are treated
    // alike up to here.
    out += row->start;
    // A minimum of 0 is left out: a number row with start 0 and minimum 0 reads "default 0", one
    // with start 4 and minimum 1 reads "default 4, at least 1".
    if (row->kind == SettingKind::Number && row->minimum > 0) {
      out += ", at least " + std::to_string(row->minimum);
    }
    // Resumes after the closing @; resuming on it would take it for the opening of another mark.
    at = close + 1;
  }
  return out;
}

// An @id@ here names a settings row, which is not always the option's own name: --layout uses
// @out-layout@ and --format uses @out-format@. Where one entry covers two options, such as
// --cell-w and --cell-h, the mark shows the row of the first only, so it holds for both only while
// their defaults and minimums agree. The text must not contain a closing parenthesis directly
// followed by a double quote, which would end the raw literal, nor an @ outside a mark. Line
// breaks and indentation are printed as they stand.
constexpr std::string_view kManual = R"(NAME
    mirvane-pack - slice sprite sheets into a grid and repack the chosen sprites

SYNOPSIS
    mirvane-pack [OPTIONS] INPUT.png...

DESCRIPTION
    Does what Mirvane's Export does, without the window: for each INPUT it slices the image
    into a grid (or finds its sprites, --grid-mode auto), selects every cell (less the fully transparent ones unless --no-skip-empty),
    packs the chosen sprites into one or more sheets and writes each sheet as PNG beside the
    atlas documents of every --format. Given the same image and settings it writes, byte for
    byte, what the window's export writes. Inputs are PNG files, read exactly as stored.

    Several inputs are processed in parallel, one per core. Each input's files are written to
    temporary files first and moved into place only when all of them are complete: an input
    that fails leaves none of its new files, and every file that was there stays as it was.
    Files are written as Mirvane's window writes them: what a plain open for writing may not
    write is refused, symbolic links are written through, and a file with several hard links,
    another user's file or one in a folder closed to new files is written in place (a failure
    while writing it leaves it cut short).

    A run that could write over one of its inputs, write one file for two inputs, name a file
    that is not UTF-8, name a Spine atlas page that its readers would misread (a control
    character or a colon in the name, or a blank at its start) or, on Windows, write a file with
    a device's name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) is refused before anything is read.

GRID
    --grid-mode size|count|auto
                             slice by cell size, by columns x rows, or find the sprites by
                             their pixels (@grid-mode@)
    --cell-w N, --cell-h N   cell size in pixels, mode size (@cell-w@)
    --grid-cols N, --grid-rows N
                             number of columns and rows, mode count (@grid-cols@)
    --merge-gap N            mode auto: visible pixels with at most N fully transparent
                             pixels between them, along a row, a column or a diagonal, are
                             one sprite (@merge-gap@)
    --min-sprite N           mode auto: a sprite smaller than N pixels on both sides is a
                             speck and gives no cell (@min-sprite@)
    --offset-x N, --offset-y N
                             first cell's distance from the top-left corner, modes size and
                             count (@offset-x@)
    --spacing-x N, --spacing-y N
                             gap between neighbouring cells, modes size and count
                             (@spacing-x@)
    --background transparent|top-left
                             with top-left, every pixel of exactly the top-left pixel's
                             colour counts as fully transparent for empty cells, trim,
                             --guess-grid and mode auto, and is written with alpha 0 and its
                             colour kept (@background@)
    --alpha-threshold N      pixels whose alpha is at most N (0 to 254) count as transparent
                             for empty cells, trim, --guess-grid and mode auto; the written
                             pixels never change (@alpha-threshold@)

    Mode auto: each cell is the box of one sprite's visible pixels. Two sprites whose boxes
    each hold visible pixels of the other are joined, and then a sprite whose box lies wholly
    inside another's is part of that one; boxes that overlap otherwise stay apart, as on
    atlases packed edge to edge, and a cell may then show the edge of its neighbour. Cells
    are read as a reader reads them: the cells of ordinary height (half the median height to
    one and a half times it) make the rows, two of them in one row when their spans overlap by
    at least half the shorter height; every other cell, a small piece or a tall sprite, joins
    the row whose span it overlaps most (the upper of equals), and those that overlap none
    make rows of their own. Rows run top to bottom, each left to right. A cell's name is
    r{row}_c{col} by its row and its place in it; its index is row x (the longest row's
    length) + col, so indices can have gaps, as in mode count. An image with nothing visible
    gives no cells.
    --guess-grid, --no-guess-grid
                             read the grid from each image, as the window's Detect does, and
                             use it in place of the chosen mode's fields: cell size in mode
                             size, columns and rows in mode count, and offset and spacing in
                             both (default off; not in mode auto). Fully transparent gutters between the sprites give the grid
                             where there are any (grid lines drawn around and between the cells
                             count as gutters), else the period at which the alpha repeats.
                             An input that no regular grid explains fails with "No regular
                             grid found" and nothing of it is written. The plan, the summary
                             and the list of files name the grid chosen.

SELECTION
    --skip-empty, --no-skip-empty
                             leave fully transparent cells out of the selection (@skip-empty@)
    --cells LIST             select exactly these cells (empty ones too)
    --exclude LIST           then take these cells out
                             LIST is comma-separated r{row}_c{col}, each side a number, a
                             range a-b or * for all: r0_c0,r2-3_c*,r*_c5. Every named cell
                             must exist in the grid.

REPACK
    --layout grid|tight      how the sprites lie on a sheet (@out-layout@): grid, in
                             aligned columns and rows in cell order; tight, each sprite
                             wherever the packer fits it closest, on as few and as small
                             sheets as it can make. Frames are listed in cell order
                             either way
    --out-cols N             columns of sprites per sheet, layout grid (@out-cols@)
    --max-size N             no sheet wider or taller than N, layout tight; a sprite
                             larger than that gets a sheet of its own, of its own size
                             (@max-size@)
    --out-padding N          pixels between sprites (@out-padding@)
    --out-margin N           pixels around each sheet (@out-margin@)
    --trim, --no-trim        cut each sprite to its visible pixels (@trim@)
    --pot, --no-pot          round each sheet's sides up to powers of two (@pot@)
    --max-per-sheet N        sprites per sheet, 0 for a single sheet (@max-per-sheet@)
    --extrude N              repeat each sprite's edge pixels N pixels outward, so that
                             filtered or scaled drawing does not bleed in its neighbours; the
                             frames stay on the sprite's own pixels (@extrude@)
    --merge-duplicates, --no-merge-duplicates
                             pack sprites of one sheet whose pixels are identical (after
                             trimming) once; each keeps its frame, on the shared rectangle
                             (@merge-duplicates@)

    Numbers follow the window's field rule: a decimal number, white space around it allowed, is
    floored and raised to the field's minimum.

OUTPUT
    --format NAME            the atlas document(s) to write; repeatable (@out-format@):
                               mirvane       Mirvane JSON: BASE.json
                               json-hash     JSON hash (PixiJS, Phaser): BASE.json, or
                                             BASE_1.json, BASE_2.json, ... for several sheets,
                                             the first naming the others (PixiJS loads every
                                             sheet from it)
                               phaser-multi  Phaser multi-atlas: BASE.json
                               godot         Godot 4 SpriteFrames: BASE.tres
                               spine         libGDX / Spine atlas: BASE.atlas
                             mirvane, json-hash and phaser-multi all write BASE.json, so only
                             one of them can be chosen per call.
    -o, --output PATH        the path to export to, as chosen in the window's save dialog:
                             BASE is PATH less its extension; sheets are BASE.png, or
                             BASE_1.png, BASE_2.png, ... With several inputs, PATH must be an
                             existing folder. Without -o, and for a folder, each input is
                             exported as NAME_packed.png beside the input or in the folder.
    --config FILE.json       read settings from a JSON object whose keys are the long option
                             names without dashes ("cell-w": 16, "trim": true, "format":
                             ["godot", "spine"], "cells": "r0_c*"); options given on the
                             command line override it.

RUNNING
    -j, --jobs N             threads to use (default: one per core): inputs are processed
                             side by side, and one input's steps share the threads left
    -n, --dry-run            print the plan (files, sheet sizes, sprite counts); write nothing
    --json                   print a machine-readable summary on standard output instead
    -q, --quiet              print nothing but errors
    -h, --help               print this manual
    --version                print the version

    A progress line is shown on standard error while it is a terminal.

EXIT STATUS
    0   every input was written (or planned, with --dry-run)
    1   at least one input failed, each failure named on standard error, or standard output
        could not be written
    2   usage error; nothing was read or written

EXAMPLES
    mirvane-pack hero.png
        writes hero_packed.png and hero_packed.json beside hero.png
    mirvane-pack --cell-w 64 --cell-h 64 --trim --format godot -o assets/hero.png hero.png
    mirvane-pack --config pack.json -o build/atlases/ sheets/*.png
)";

}  // namespace

// The view points into a function-local static, so a caller may keep it while the program runs and
// has nothing to free. run() prints it and returns before any output path is chosen or image read.
std::string_view helpText() {
  // Expanded on the first call only, so runs without --help never pay for it. The language runs
  // this initialisation once even when several threads arrive together. It has to be static: a
  // view of a plain local string would dangle after the return.
  static const std::string text = withDefaults(kManual);
  return text;
}

}  // namespace mirvane::cli
