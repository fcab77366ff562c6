#pragma once
// Umbrella header of the boot module: handshake and web-view hand-off.
