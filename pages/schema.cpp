#include "schema.h"

REGISTER(Employee);
REGISTER(LoginSession);
REGISTER(BasicSetup);
REGISTER(ServerSetup);
REGISTER(ProductCategory);
REGISTER(ProductStyle);
REGISTER(ProductUnit);
REGISTER(Product);
REGISTER(BackupRecord);
REGISTER(ChequeSetup);
REGISTER(BarcodeSetup);
REGISTER(Cheque);
REGISTER(HistoryEntry);
REGISTER(HistorySetup);
REGISTER(ProductPhoto);

// The name searches of the product lists ("name like" a text) read the
// products holding the text's characters instead of every product. The
// engine keeps it with every write of a product, whoever writes.
dbCharacterIndex productNameIndex(*dbTableOf<Product>(), "name");

dbTableDescriptor* const applicationTables[15] = {
    dbTableOf<Employee>(),     dbTableOf<LoginSession>(), dbTableOf<BasicSetup>(),      dbTableOf<ServerSetup>(),
    dbTableOf<ProductCategory>(), dbTableOf<ProductStyle>(), dbTableOf<ProductUnit>(), dbTableOf<Product>(),
    dbTableOf<BackupRecord>(), dbTableOf<ChequeSetup>(),  dbTableOf<BarcodeSetup>(),    dbTableOf<Cheque>(),
    dbTableOf<HistoryEntry>(), dbTableOf<HistorySetup>(), dbTableOf<ProductPhoto>(),
};
