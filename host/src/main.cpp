/*
 * Hands the page's asset table to the start routine, nothing more.
 */
#include "start.h"

int main() {
  mirvane::host::start(mirvane::host::pageAssets());
}
