// The history pages: what changed in the catalogue, who changed it, when.
//
//   searchHistory    session, index, employee (login id), table (Product,
//                    ProductCategory, ProductStyle, ProductUnit, Employee,
//                    BasicSetup), from, to (dates YYYY-MM-DD, local time,
//                    both days included): every change, newest first, paged
//                    with the shared list writer. Permission 4.
//   productHistory   session, oid (a product's), index: the changes of one
//                    product, newest first, paged. Permission 8; linked
//                    from the product's update form. A removed product's
//                    history stays readable by its oid.
//
// A date that is not a real YYYY-MM-DD date, or a login id no employee
// has, matches nothing. Each row: when, the employee's login id (empty
// once the employee is removed), the table, the record's oid, 加入/更改/刪除
// and each changed field as "field: before -> after".
#pragma once

#include "wwwapi.h"

bool searchHistory(WWWconnection& con);
bool productHistory(WWWconnection& con);
