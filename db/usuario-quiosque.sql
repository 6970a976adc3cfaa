-- Guichê: o usuário do Firebird dos quiosques, com só as permissões que o
-- quiosque usa no banco de faturamento.
--
-- 1. Copie este arquivo e troque na cópia a senha 'troque-esta-senha'
--    (a mesma vai para "senha" no /etc/guiche/config.ini de cada quiosque):
--
--      install -m 600 /usr/share/guiche/sql/usuario-quiosque.sql /root/
--      editor /root/usuario-quiosque.sql
--
-- 2. Rode a cópia como SYSDBA, pelo servidor, no banco de faturamento (a
--    senha do SYSDBA é pedida sem aparecer na tela), e apague-a depois:
--
--      isql-fb -q -b -user SYSDBA -fetch_password stdin \
--          -i /root/usuario-quiosque.sql servidor:/caminho/fatura.fdb
--      rm /root/usuario-quiosque.sql
--
-- Os cinco quiosques (ou quantos forem) usam o mesmo usuário. Sob ele, o
-- diagnóstico de trava enxerga as conexões dos outros quiosques (mesmo
-- usuário), mas não as de outros programas nem as do SYSDBA.
--
-- Já existe o usuário? Tire a linha CREATE USER (ou troque a senha com
-- ALTER USER GUICHE_QUIOSQUE PASSWORD '...').

CREATE USER GUICHE_QUIOSQUE PASSWORD 'troque-esta-senha';

-- A lista de guichês; UPDATE avança e zera o número (NUMERO), liga e desliga
-- o guichê (ATIVO) e permite o SELECT ... WITH LOCK de cada pedido de senha.
GRANT SELECT, UPDATE ON GUICHE TO USER GUICHE_QUIOSQUE;

-- A fila: uma inclusão por senha emitida.
GRANT SELECT, INSERT ON GUICHELISTA TO USER GUICHE_QUIOSQUE;

-- O zeramento diário (guiche-zerar): procura o zeramento de hoje de cada
-- guichê e inclui o que ele faz (guiche.sql, bloco GUICHE_ZERAMENTO).
GRANT SELECT, INSERT ON GUICHE_ZERAMENTO TO USER GUICHE_QUIOSQUE;

-- O gatilho de GUICHELISTA tira a chave do gerador com as permissões de quem
-- inclui. (Mais estreito: dê o gerador ao gatilho, e não ao usuário:
-- GRANT USAGE ON GENERATOR GEN_GUICHELISTA TO TRIGGER GUICHELISTA_BI;
-- com o nome do gatilho que o seu banco tiver.)
GRANT USAGE ON GENERATOR GEN_GUICHELISTA TO USER GUICHE_QUIOSQUE;

-- O sinal de vida de cada quiosque (a sua conexão e a hora): os outros
-- quiosques o leem para liberar um guichê preso por um quiosque que caiu.
GRANT SELECT, INSERT, UPDATE ON GUICHEQUIOSQUE TO USER GUICHE_QUIOSQUE;
-- E para encerrar a conexão desse quiosque caído (o guichê preso volta a
-- ficar livre): o usuário só enxerga, e portanto só encerra, conexões do
-- próprio usuário dos quiosques; e o quiosque só encerra a de um quiosque
-- cuja linha acima está sem sinal há mais de 30 s.
GRANT DELETE ON MON$ATTACHMENTS TO USER GUICHE_QUIOSQUE;

-- O nome do hospital no alto da senha.
GRANT SELECT ON EMPRESAS TO USER GUICHE_QUIOSQUE;

-- Lidos só quando o quiosque reconecta depois de uma queda da conexão: sem
-- eles a reconexão mostra "no permission for ..." e a lista fica vazia até o
-- próximo clique em Imprimir.
GRANT SELECT ON PACIENTE TO USER GUICHE_QUIOSQUE;
GRANT USAGE ON GENERATOR GEN_CODIGOPAC TO USER GUICHE_QUIOSQUE;

COMMIT;
