// The editor's page contents: the item lists the page builders use.
#pragma once
