#include "start.h"

int main() {
  mirvane::host::start(mirvane::host::page_assets());
}
