#include "app/ListModel.h"

#include "support/RegionalFormats.h"

#include <QStringDecoder>

#include <optional>
#include <string>

namespace quendry {

namespace {

bool IsAscii(const std::string& charset) {
    return charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII" ||
           charset == "US-ASCII";
}

} // namespace

QString SystemText(std::string_view bytes) {
    // One decoder for as long as the locale keeps its character set; a settings change that
    // switches it makes a new one.
    thread_local std::string charset;
    thread_local std::optional<QStringDecoder> decoder;
    const std::string current = LocaleCharacterSet();
    if (!decoder || current != charset) {
        charset = current;
        decoder.emplace(IsAscii(current) ? "UTF-8" : current.c_str());
        // A character set Qt cannot decode: UTF-8, which Qt takes for every system text.
        if (!decoder->isValid())
            decoder.emplace(QStringConverter::Utf8);
    }
    // Each cell is a whole text: nothing a previous one left half read carries over.
    decoder->resetState();
    return decoder->decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

TListModel::TListModel(QObject* parent) : QAbstractTableModel(parent) {
    table_.SetView(this);
}

TListModel::~TListModel() {
    table_.SetView(nullptr);
}

void TListModel::SetColumns(std::vector<TListColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void TListModel::RowInserting(std::size_t position) {
    const auto row = static_cast<int>(position);
    beginInsertRows(QModelIndex(), row, row);
}

void TListModel::OrderChanged(const std::vector<std::uint32_t>& shownBefore) {
    // Keep the selection and the current row on the rows they were on.
    const QModelIndexList before = persistentIndexList();
    if (!before.isEmpty()) {
        std::vector<int> shownAt(table_.TotalCount(), -1);
        const std::vector<std::uint32_t>& shown = table_.Shown();
        for (std::size_t to = 0; to < shown.size(); ++to)
            shownAt[shown[to]] = static_cast<int>(to);
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            const int to =
                index.isValid() ? shownAt[shownBefore[static_cast<std::size_t>(index.row())]] : -1;
            after.append(to >= 0 ? this->index(to, index.column()) : QModelIndex());
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int TListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count() || index.column() >= columnCount())
        return {};
    // The text is made here, when a cell is painted; only the shown rows are.
    const auto position = static_cast<std::size_t>(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return SystemText(table_.CellText(position, column));
    case Qt::DecorationRole: {
        const int image = table_.Image(position);
        if (column == 0 && image >= 0 && static_cast<std::size_t>(image) < Images.size())
            return Images[static_cast<std::size_t>(image)];
        return {};
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(columns_[static_cast<std::size_t>(column)].Alignment |
                                   Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if (column == 0 && OnCustomDrawItem)
            return OnCustomDrawItem(index.row());
        if (column > 0 && OnCustomDrawSubItem)
            return OnCustomDrawSubItem(index.row(), column);
        return {};
    default:
        return {};
    }
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const TListColumn& column = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole)
        return column.Caption;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(column.Alignment | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace quendry
