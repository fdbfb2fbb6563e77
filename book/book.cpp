// SPDX-License-Identifier: GPL-3.0-or-later
#include "book.h"

Book::Book()
    : names(std::make_shared<TextStore>()), numbers(names.store()), comments(names.store()),
      m_store(names.store())
{
}

void Book::AlignLists(int i)
{
    names.setTopIndex(i);
    numbers.setTopIndex(i);
    comments.setTopIndex(i);
    names.setItemIndex(i);
    numbers.setItemIndex(i);
    comments.setItemIndex(i);
}

void Book::clear()
{
    names.clear();
    numbers.clear();
    comments.clear();
    m_store->clear();
}
