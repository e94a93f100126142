// The employee pages: staff accounts with their permission bits, managed by
// employees with bit 4, and the personal pages where every logged-in
// employee changes its own password and contact details.
//
//   searchEmployee        index, id (whole id), name (any part)
//   insertEmployeeForm    -
//   insertEmployee        the form values (below)
//   updateEmployeeForm    oid
//   updateEmployee        oid, version, the form values
//   deleteEmployeeForm    oid
//   deleteEmployee        oid
//   personalEmployeeForm  session (any employee; no address check)
//   personalEmployee      session, password, name, hkid, tel, email
// Form values: id, password, name, hkid, tel, email, remark, and one check
// box per permission bit (login, setup, emp, product, deleteProduct,
// updateProduct), counted when present.
//
// Passwords never leave the server: every form shows an empty password
// field. A new employee needs one of at least 4 bytes; on the update and
// personal pages an empty one keeps the stored one and a new one needs 4
// bytes. They are stored as hashes (password.h).
#pragma once

#include "wwwapi.h"

bool searchEmployee(WWWconnection& con);
bool insertEmployeeForm(WWWconnection& con);
bool insertEmployee(WWWconnection& con);
bool updateEmployeeForm(WWWconnection& con);
bool updateEmployee(WWWconnection& con);
bool deleteEmployeeForm(WWWconnection& con);
bool deleteEmployee(WWWconnection& con);
bool personalEmployeeForm(WWWconnection& con);
bool personalEmployee(WWWconnection& con);
