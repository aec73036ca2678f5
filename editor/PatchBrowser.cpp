#include "editor/PatchBrowser.h"

#include "editor/EditorUnit.h"

void TEditorForm::ScanPatchFolder() {}
void TEditorForm::ShowBrowser(TComponent*) {}
void TEditorForm::BrowseClick(TComponent*) {}
