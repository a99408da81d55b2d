// Resource numbers of the Windows installer window.
#pragma once

#define IDI_OXU 1
#define IDR_BANNER 101
