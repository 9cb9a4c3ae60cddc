// The memory-card formatter: formats the card in port 0 and puts back the two files of the
// console's region folder that booting from that card needs (BOOT.ELF and TITLE.DB).
// A file that cannot be put back is written to another device, never dropped.
#pragma once

#include <cstddef>

namespace koru {

// "mc0:/BEDATA-SYSTEM", "mc0:/BIDATA-SYSTEM" or "mc0:/BADATA-SYSTEM" by the ROM region
// (the fifth character of romVersion).
const char* mcRegionFolder();

// Where the formatter tells what it does: one line at a time.
using McFormatLog = void (*)(void* user, const char* line);

// The procedure after the questions: backs up, formats, puts back. `notice` gets two lines
// per backup kept on another device ("TITLE.DB could not be put back;" and "it is kept as
// mass:/TITLE.DB"), empty when every file went back. 0 done (the format itself may have
// failed, as on a card that is not there); -1 refused before anything changed, because a
// backup could not be read whole (the reason in `notice`).
int mcFormatCard(McFormatLog log, void* user, char* notice, size_t noticeSize);

// The tool: two YES/NO questions, the progress log on the screen, a last message box.
void mcFormatTool();

}  // namespace koru
