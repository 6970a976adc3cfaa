#pragma once
// How a text sits in its box: a field's display, a grid column, a report
// element.

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
