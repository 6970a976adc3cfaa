#pragma once
// The columns of a data grid: each shows one field of the grid's dataset,
// with its title, width, alignment and read-only and visible settings.

#include "data/DB.h"
#include "toolkit/Controls.h"
#include "toolkit/Graphics.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TDBGrid;
class TDBGridColumns;

class TColumnTitle {
public:
    explicit TColumnTitle(class TColumn *column) : m_column(column) {}
    // The field's display label unless a caption was set.
    QString Caption() const;
    void setCaption(const QString &caption);
    bool IsCaptionStored() const { return m_captionAssigned; }
    void RestoreDefaults();

private:
    TColumn *m_column;
    QString m_caption;
    bool m_captionAssigned = false;
};

class TColumn {
public:
    explicit TColumn(TDBGridColumns *collection);
    virtual ~TColumn();
    TColumn(const TColumn &) = delete;
    TColumn &operator=(const TColumn &) = delete;

    QString FieldName() const { return m_fieldName; }
    void setFieldName(const QString &name);
    // The dataset's field of that name, or nullptr (no dataset, closed, unknown).
    TField *Field() const;

    // Pixels; the default follows the field's display width.
    int Width() const;
    void setWidth(int width);

    TColumnTitle *Title() const { return m_title.get(); }

    // A column's own ReadOnly wins once set; otherwise the grid or the field decide.
    bool ReadOnly() const;
    void setReadOnly(bool readOnly);
    bool IsReadOnlyStored() const { return m_readOnlyAssigned; }
    bool ReadOnlyOwn() const { return m_readOnly; }

    // The field's alignment unless set.
    TAlignment Alignment() const;
    void setAlignment(TAlignment alignment);

    bool Visible() const { return m_visible; }
    void setVisible(bool visible);

    TDBGridColumns *Collection() const { return m_collection; }
    TDBGrid *Grid() const;
    int Index() const;

protected:
    // This column changed: the grid repaints it.
    void Changed();

private:
    friend class TDBGrid;
    TDBGridColumns *m_collection;
    QString m_fieldName;
    int m_width = -1;
    std::unique_ptr<TColumnTitle> m_title;
    bool m_readOnly = false;
    bool m_readOnlyAssigned = false;
    TAlignment m_alignment = taLeftJustify;
    bool m_alignmentAssigned = false;
    bool m_visible = true;
};

enum TDBGridColumnsState { csDefault, csCustomized };

class TDBGridColumns {
public:
    // Creates the items; a descendant grid gives its own column class here.
    using ItemFactory = std::function<std::unique_ptr<TColumn>(TDBGridColumns *)>;

    TDBGridColumns(TDBGrid *grid, ItemFactory factory);
    ~TDBGridColumns();
    TDBGridColumns(const TDBGridColumns &) = delete;
    TDBGridColumns &operator=(const TDBGridColumns &) = delete;

    // Adding to default columns drops them first: the list becomes the caller's.
    TColumn *Add();
    void Clear();
    int Count() const { return int(m_items.size()); }
    TColumn *Items(int index) const;
    TColumn *operator[](int index) const { return Items(index); }
    int IndexOf(const TColumn *column) const;
    TDBGrid *Grid() const { return m_grid; }

    // csDefault: one column per field of the dataset, rebuilt as it opens.
    TDBGridColumnsState State() const { return m_state; }

    // A column changed (nullptr: all of them).
    void Update(TColumn *item);

private:
    friend class TDBGrid;
    TColumn *addItem();
    TDBGrid *m_grid;
    ItemFactory m_factory;
    std::vector<std::unique_ptr<TColumn>> m_items;
    TDBGridColumnsState m_state = csCustomized;
};
