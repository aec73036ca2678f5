// The editor's patch browser page.
#pragma once
