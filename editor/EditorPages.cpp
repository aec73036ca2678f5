#include "editor/EditorPages.h"

#include "editor/EditorUnit.h"

void TEditorForm::BuildPages() {}
