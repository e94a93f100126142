#include "schema.h"

REGISTER(Employee);
REGISTER(LoginSession);
REGISTER(BasicSetup);
REGISTER(ServerSetup);
REGISTER(ProductCategory);
REGISTER(ProductStyle);
REGISTER(ProductUnit);
REGISTER(Product);
REGISTER(ProductPhoto);
REGISTER(BackupRecord);
REGISTER(ChequeSetup);
REGISTER(BarcodeSetup);
REGISTER(Cheque);

dbTableDescriptor* const applicationTables[13] = {
    dbTableOf<Employee>(),     dbTableOf<LoginSession>(), dbTableOf<BasicSetup>(),      dbTableOf<ServerSetup>(),
    dbTableOf<ProductCategory>(), dbTableOf<ProductStyle>(), dbTableOf<ProductUnit>(), dbTableOf<Product>(),   dbTableOf<ProductPhoto>(),
    dbTableOf<BackupRecord>(), dbTableOf<ChequeSetup>(),  dbTableOf<BarcodeSetup>(),    dbTableOf<Cheque>(),
};
